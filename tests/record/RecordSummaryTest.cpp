// What a record says of its installation as a whole: the start-up mechanism, kernel updates,
// the driver, and what its header and end line name.
#include "record/RecordSummary.h"

#include "RecordTestSupport.h"

#include <gtest/gtest.h>

namespace
{

const ChangeNote Build = Command("make", 0);

RecordFile WithChanges(std::vector<ChangeNote> changes)
{
    RecordFile record;
    record.header = {
        {"type", "header"}
    };
    record.changes = std::move(changes);
    return record;
}

struct MechanismCase
{
    const char* name;
    std::vector<ChangeNote> changes;
    const char* mechanism;
};

const MechanismCase MechanismCases[] = {
    {"nothing built",
     {Entry(NoteKind::File, "/etc/systemd/system/varnox.service"),
      Command("systemctl enable varnox", 0)},
     ""           },
    {"systemd",
     {Build, Entry(NoteKind::File, "/etc/systemd/system/varnox.service"),
      Command("systemctl enable varnox", 0),
      Entry(NoteKind::Link, "/etc/systemd/system/multi-user.target.wants/varnox.service",
            "systemctl enable varnox")},
     "systemd"    },
    {"insserv",
     {Build, Entry(NoteKind::File, "/etc/init.d/varnox"), Command("insserv varnox", 0)},
     "insserv"    },
    {"update-rc.d after a failed insserv",
     {Build, Entry(NoteKind::File, "/etc/init.d/varnox"), Command("insserv varnox", 1),
      Command("update-rc.d varnox defaults", 0),
      Entry(NoteKind::Link, "/etc/rc2.d/S01varnox", "update-rc.d varnox defaults")},
     "update-rc.d"},
    {"rc links by hand",
     {Build, Entry(NoteKind::File, "/etc/init.d/varnox"), Command("insserv varnox", 127),
      Command("update-rc.d varnox defaults", 127), Entry(NoteKind::Link, "/etc/rc0.d/K21varnox")},
     "rc-links"   },
    {"inittab; the removal's rewrite before the build does not count",
     {Entry(NoteKind::Edited, "/etc/inittab"), Build, Entry(NoteKind::File, "/etc/rc.d/varnox"),
      Command("insserv varnox", 127), Command("update-rc.d varnox defaults", 127),
      Entry(NoteKind::Edited, "/etc/inittab")},
     "inittab"    },
    {"removal only",
     {Command("update-rc.d varnox remove", 0), Entry(NoteKind::Edited, "/etc/inittab")},
     ""           },
};

} // namespace

TEST(RecordSummary, TheMechanismFollowsTheEntriesAfterTheBuild)
{
    for (const MechanismCase& c : MechanismCases)
    {
        EXPECT_EQ(c.mechanism, SummaryOf(WithChanges(c.changes)).mechanism) << c.name;
    }
}

TEST(RecordSummary, KernelUpdatesAndTheDriverAsTheChangesShowThem)
{
    const RecordSummary none = SummaryOf(WithChanges({}));
    EXPECT_EQ("", none.kernelUpdates);
    EXPECT_FALSE(none.driverBuilt);
    EXPECT_FALSE(none.driverStarted);

    ChangeNote built = Entry(NoteKind::File, "/usr/lib/varnox/driver/tavik.o");
    built.action     = NoteAction::Built;
    const RecordSummary dkms =
        SummaryOf(WithChanges({Build, built, Command("dkms install varnox/1.0", 0),
                               Command("/usr/lib/varnox/runcapi.rc start", 0)}));
    EXPECT_EQ("dkms", dkms.kernelUpdates);
    EXPECT_TRUE(dkms.driverBuilt);
    EXPECT_TRUE(dkms.driverStarted);

    const RecordSummary hooks = SummaryOf(
        WithChanges({Entry(NoteKind::File, "/etc/kernel/postinst.d/varnox"),
                     Command("dkms install varnox/1.0", 1), Command("systemctl start varnox", 3)}));
    EXPECT_EQ("hooks", hooks.kernelUpdates);
    EXPECT_FALSE(hooks.driverStarted);
}

TEST(RecordSummary, NamesWhatTheHeaderAndTheEndLineSay)
{
    RecordFile record           = WithChanges({});
    const RecordSummary unnamed = SummaryOf(record);
    EXPECT_TRUE(unnamed.package.is_null());
    EXPECT_TRUE(unnamed.components.is_null());
    EXPECT_TRUE(unnamed.exitCode.is_null()); // the run did not end

    record.header = {
        {"type",       "header"              },
        {"package",    {{"version", "1.0.0"}}},
        {"components", {"driver", "console"} },
        {"kernel",     "6.1.0-13-amd64"      },
        {"machine",    "x86_64"              }
    };
    record.end = nlohmann::json{
        {"type", "end"},
        {"exit", 0    }
    };
    const RecordSummary named = SummaryOf(record);
    EXPECT_EQ("1.0.0", named.package.at("version"));
    EXPECT_EQ(nlohmann::json({"driver", "console"}), named.components);
    EXPECT_EQ("6.1.0-13-amd64", named.kernel);
    EXPECT_EQ("x86_64", named.machine);
    EXPECT_EQ(0, named.exitCode);

    record.header["package"] = "not an identity";
    EXPECT_TRUE(SummaryOf(record).package.is_null());
}
