// The modification time of an entry: its UTC timestamp field when it has a usable one.
#include "payload/EntryTime.h"

#include "PayloadFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

const unsigned Utc = 1300000001; // odd seconds: a DOS time cannot hold them

struct ExtraCase
{
    const char* what;
    std::string central;
    std::string local;
    bool utc;
};

const std::string None;
const std::string Stamp = TimestampField(Utc);
const std::string Ids("\x75\x78\x03\x00\x01\x00\x00", 7); // another field
const std::string IdsStamp = Ids + Stamp;
const std::string NoMod("\x55\x54\x05\x00\x06\x01\x02\x03\x04", 9); // flags: no mtime
const std::string Cut  = Stamp.substr(0, 7);
const std::string Long = std::string("\x55\x54\x20\x00\x01", 5) + "abcd"; // size too large

const ExtraCase ExtraCases[] = {
    {"central field",             Stamp,    None,  true },
    {"local field only",          None,     Stamp, true },
    {"after another field",       IdsStamp, None,  true },
    {"no field",                  None,     None,  false},
    {"other field only",          Ids,      Ids,   false},
    {"no modification time",      NoMod,    None,  false},
    {"field cut short",           Cut,      None,  false},
    {"size running past the end", Long,     None,  false},
};

TEST(EntryTime, UtcFieldWinsOverTheDosTime)
{
    const wxDateTime dosTime(1, wxDateTime::Mar, 2005, 12, 30, 0);
    for (const ExtraCase& c : ExtraCases)
    {
        wxZipEntry entry("1/1/0/f", dosTime);
        entry.SetExtra(c.central.data(), c.central.size());
        entry.SetLocalExtra(c.local.data(), c.local.size());
        const wxDateTime want = c.utc ? wxDateTime(static_cast<time_t>(Utc)) : dosTime;
        EXPECT_EQ(want.GetTicks(), EntryModificationTime(entry).GetTicks()) << c.what;
    }
}

} // namespace
