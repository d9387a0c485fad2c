// The record's line format: every kind of change comes back from its line, byte for byte.
#include "record/RecordLine.h"

#include "RecordTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{

TEST(RecordLine, EveryKindAndActionHasAWordOfItsOwn)
{
    for (const NoteKind kind : {NoteKind::File, NoteKind::Directory, NoteKind::Link,
                                NoteKind::Edited, NoteKind::Backup, NoteKind::Command})
    {
        EXPECT_EQ(kind, KindOfWord(KindWord(kind))) << KindWord(kind);
        EXPECT_STRNE("", KindWord(kind));
    }
    for (const NoteAction action :
         {NoteAction::Created, NoteAction::Replaced, NoteAction::Built, NoteAction::Edited,
          NoteAction::Removed, NoteAction::MovedToBackup, NoteAction::Restored, NoteAction::Ran})
    {
        EXPECT_EQ(action, ActionOfWord(ActionWord(action))) << ActionWord(action);
        EXPECT_STRNE("", ActionWord(action));
    }
    EXPECT_STREQ("moved-to-backup", ActionWord(NoteAction::MovedToBackup));
    EXPECT_EQ(NoteKind::None, KindOfWord("fifo"));
    EXPECT_EQ(NoteAction::None, ActionOfWord(""));
    EXPECT_STREQ("", ActionWord(NoteAction::Kept)); // never written as such
}

TEST(RecordLine, EveryKindComesBackFromItsLine)
{
    ChangeNote file            = Change("file", "created", "/usr/lib/varnox/driver/tavik.o");
    file.size                  = 5000000000;
    file.sha256                = AbcDigest;
    file.mode                  = "0644";
    file.uid                   = 0;
    file.gid                   = 7;
    ChangeNote link            = Change("link", "created", "/etc/rc2.d/S19varnox");
    link.target                = "../init.d/varnox";
    link.by                    = "update-rc.d varnox defaults";
    ChangeNote command         = Change("command", "ran", "");
    command.command            = "make";
    command.status             = -9;
    const ChangeNote changes[] = {
        file, link, command,
        Moved("/usr/include/capi20.h", "/usr/lib/varnox/backup/include/capi20.h"),
        Change("directory", "removed", "/usr/lib/varnox")};
    for (const ChangeNote& change : changes)
    {
        const nlohmann::json line = nlohmann::json::parse(ToJson(change).dump());
        EXPECT_EQ(ToJson(change), ToJson(ChangeFromJson(line))) << line.dump();
        EXPECT_EQ("change", line["type"]);
    }
    EXPECT_EQ("", ToJson(command)["path"]); // a command names no path, but the key is there
    EXPECT_FALSE(ToJson(file).contains("command"));
}

TEST(RecordLine, FieldsOfTheWrongTypeStayEmpty)
{
    const ChangeNote change = ChangeFromJson(nlohmann::json::parse(
        R"({"type":"change","kind":"file","action":"created","path":7,"size":"big","uid":-1})"));
    EXPECT_EQ(NoteKind::File, change.kind);
    EXPECT_EQ("", change.path);
    EXPECT_FALSE(change.size);
    EXPECT_EQ(-1, change.uid);
}

// A path or command of bytes that are no UTF-8 comes back byte for byte, in the form the
// record documents: the array of the bytes' values. UTF-8 text stays a string.
TEST(RecordLine, TextThatIsNoUtf8ComesBackByteForByte)
{
    ChangeNote change         = Change("link", "created", "/home/caf\xe9/\x1b[2J");
    change.target             = "/usr/lib/varnox/\xff";
    change.backup             = "/caf\xc3\xa9";
    const nlohmann::json line = ToJson(change);
    EXPECT_TRUE(line["path"].is_array());
    EXPECT_EQ(nlohmann::json::array({47, 97, 98, 128}),
              ToJson(Change("file", "created", "/ab\x80"))["path"]);
    EXPECT_TRUE(line["backup"].is_string());
    const ChangeNote back = ChangeFromJson(nlohmann::json::parse(line.dump()));
    EXPECT_EQ(change.path, back.path);
    EXPECT_EQ(change.target, back.target);
    EXPECT_EQ(change.backup, back.backup);
    ChangeNote command = Change("command", "ran", "");
    command.command    = "make -C /home/caf\xe9";
    EXPECT_EQ(command.command,
              ChangeFromJson(nlohmann::json::parse(ToJson(command).dump())).command);
    EXPECT_EQ("", ChangeFromJson(nlohmann::json::parse(R"({"path":[47,256]})")).path);
    EXPECT_EQ("", ChangeFromJson(nlohmann::json::parse(R"({"path":[47,"a"]})")).path);
}

} // namespace
