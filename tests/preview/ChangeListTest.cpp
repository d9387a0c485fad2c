// The change list of a preview: an overlay's upper layer against the views before and after.
#include "preview/ChangeList.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{

// Three trees as an overlay shows them: lower (before), upper (what the run wrote, whiteouts
// included) and merged (what the run sees now). A whiteout is a character device the tests
// cannot make without root; the change list never reads it, it only needs the name.
class Overlay
{
public:
    Overlay()
    {
        tree.MakeDirs("lower");
        tree.MakeDirs("upper");
        tree.MakeDirs("merged");
    }

    // A file as it was before the run; it stays unless the test changes the merged view.
    void Before(const std::string& relative, const std::string& bytes, mode_t mode = 0644)
    {
        tree.Write("lower/" + relative, bytes, mode);
        tree.Write("merged/" + relative, bytes, mode);
    }

    // A file the run wrote: in the upper layer and in the merged view.
    void Written(const std::string& relative, const std::string& bytes, mode_t mode = 0644)
    {
        tree.Write("upper/" + relative, bytes, mode);
        tree.Write("merged/" + relative, bytes, mode);
    }

    // An entry the run removed: a whiteout in the upper layer, gone from the merged view.
    void Removed(const std::string& relative)
    {
        tree.Write("upper/" + relative, "");
        std::system(("rm -rf '" + tree.Path("merged/" + relative) + "'").c_str());
    }

    // An entry that an opaque parent in the upper layer hides: no whiteout of its own.
    void Hidden(const std::string& relative)
    {
        std::remove(tree.Path("merged/" + relative).c_str());
    }

    void LinkBefore(const std::string& target, const std::string& relative)
    {
        tree.Link(target, "lower/" + relative);
        tree.Link(target, "merged/" + relative);
    }

    void LinkWritten(const std::string& target, const std::string& relative)
    {
        tree.MakeDirs("upper/" + Parent(relative));
        std::remove(tree.Path("merged/" + relative).c_str());
        tree.Link(target, "upper/" + relative);
        tree.Link(target, "merged/" + relative);
    }

    void Chmod(const std::string& layer, const std::string& relative, mode_t mode)
    {
        chmod(tree.Path(layer + "/" + relative).c_str(), mode);
    }

    // The change list, one formatted line each, without the leading blanks and padding.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        for (const Change& change :
             LayerChanges({"/etc", tree.Path("upper"), tree.Path("lower"), tree.Path("merged")}))
        {
            const char sign = change.kind == ChangeKind::Added     ? '+'
                              : change.kind == ChangeKind::Changed ? '~'
                                                                   : '-';
            lines.push_back(std::string(1, sign) + " " + change.path +
                            (change.shape.empty() ? "" : " " + change.shape));
        }
        return lines;
    }

    TestTree tree;

private:
    static std::string Parent(const std::string& relative)
    {
        const size_t slash = relative.rfind('/');
        return slash == std::string::npos ? std::string() : relative.substr(0, slash);
    }
};

using Lines = std::vector<std::string>;

TEST(LayerChanges, NewEntriesComeWithEverythingBelowThem)
{
    Overlay overlay;
    overlay.Written("new.conf", "ab");
    overlay.Written("varnox/sub/tool", "x", 0755);
    overlay.Chmod("merged", "varnox", 0750);

    EXPECT_EQ((Lines{"+ /etc/new.conf file 644 2", "+ /etc/varnox dir 750",
                     "+ /etc/varnox/sub dir 755", "+ /etc/varnox/sub/tool file 755 1"}),
              overlay.Lines());
}

TEST(LayerChanges, ACopiedUpFileCountsOnlyWhenItsContentOrModeDiffers)
{
    Overlay overlay;
    overlay.Before("same", "one");
    overlay.Written("same", "one"); // copied up by a write of the same bytes
    overlay.Before("content", "one");
    overlay.Written("content", "two"); // same size, other bytes
    overlay.Before("mode", "one");
    overlay.Written("mode", "one", 0600);

    EXPECT_EQ((Lines{"~ /etc/content file 644 3", "~ /etc/mode file 600 3"}), overlay.Lines());
}

TEST(LayerChanges, WhiteoutsAndOpaqueDirectoriesShowWhatIsGone)
{
    Overlay overlay;
    overlay.Before("inittab", "id:2");
    overlay.Removed("inittab");
    overlay.Removed("never-there"); // a whiteout with nothing below it is no change
    // rc2.d removed and made anew: an opaque directory that hides all that lay below it.
    overlay.Before("rc2.d/S19varnox", "old");
    overlay.Before("rc2.d/S20other", "other");
    overlay.Before("rc2.d/S30same", "same");
    overlay.Hidden("rc2.d/S19varnox");
    overlay.Written("rc2.d/S20other", "other2");
    overlay.Written("rc2.d/S30same", "same");

    EXPECT_EQ(
        (Lines{"- /etc/inittab", "- /etc/rc2.d/S19varnox", "~ /etc/rc2.d/S20other file 644 6"}),
        overlay.Lines());
}

TEST(LayerChanges, AParentCopiedUpForItsEntriesIsNoChangeUnlessItsModeIs)
{
    Overlay overlay;
    overlay.Before("systemd/system/other.service", "x");
    overlay.Written("systemd/system/varnox.service", "unit");
    overlay.Before("udev/rules.d/keep", "x");
    overlay.Written("udev/rules.d/10-varnox.rules", "rules");
    overlay.Chmod("lower", "udev", 0755);
    overlay.Chmod("merged", "udev", 0700);

    EXPECT_EQ((Lines{"+ /etc/systemd/system/varnox.service file 644 4", "~ /etc/udev dir 700",
                     "+ /etc/udev/rules.d/10-varnox.rules file 644 5"}),
              overlay.Lines());
}

TEST(LayerChanges, LinksShowTheirTargetsAndAReplacedKindIsAChange)
{
    Overlay overlay;
    overlay.LinkBefore("/usr/lib/libcapi20.so.2.0", "libcapi20.so");
    overlay.LinkWritten("/usr/lib/varnox/libcapi20.so.2", "libcapi20.so");
    overlay.Before("capi20.h", "system header");
    overlay.LinkWritten("/usr/lib/varnox/capi20.h", "capi20.h");
    overlay.LinkBefore("/same", "unchanged-link");
    overlay.LinkWritten("/same", "unchanged-link");

    EXPECT_EQ((Lines{"~ /etc/capi20.h link -> /usr/lib/varnox/capi20.h",
                     "~ /etc/libcapi20.so link -> /usr/lib/varnox/libcapi20.so.2"}),
              overlay.Lines());
}

TEST(LayerChanges, AnEmptyUpperLayerMeansNoChange)
{
    Overlay overlay;
    overlay.Before("passwd", "root:x:0:0");
    EXPECT_EQ(Lines{}, overlay.Lines());
}

TEST(ShapeOf, NamesKindModeAndWhatMatters)
{
    TestTree tree;
    tree.Write("file", "12345", 0640);
    tree.Link("../target", "link");
    chmod(tree.MakeDirs("dir").c_str(), 01777);
    mkfifo(tree.Path("fifo").c_str(), 0600);

    EXPECT_EQ("file 640 5", ShapeOf(tree.Path("file")));
    EXPECT_EQ("link -> ../target", ShapeOf(tree.Path("link")));
    EXPECT_EQ("dir 1777", ShapeOf(tree.Path("dir")));
    EXPECT_EQ("fifo 600", ShapeOf(tree.Path("fifo")));
    EXPECT_EQ("", ShapeOf(tree.Path("missing")));
    EXPECT_EQ("char 666 1:3", ShapeOf("/dev/null"));
}

TEST(SortChanges, OrdersByPathAndDropsRepeats)
{
    std::vector<Change> changes = {
        {ChangeKind::Removed, "/usr/lib/b",   ""          },
        {ChangeKind::Added,   "/etc/z",       "file 644 1"},
        {ChangeKind::Removed, "/usr/lib/b",   ""          },
        {ChangeKind::Changed, "/usr/include", "dir 755"   },
    };
    SortChanges(changes);
    ASSERT_EQ(3u, changes.size());
    EXPECT_EQ("/etc/z", changes[0].path);
    EXPECT_EQ("/usr/include", changes[1].path);
    EXPECT_EQ("/usr/lib/b", changes[2].path);
}

TEST(FormatChange, LinesUpTheShapesAfterThePath)
{
    EXPECT_EQ(wxString("  + /usr/lib/varnox") + wxString(' ', 58 - 15) + " dir 755",
              FormatChange({ChangeKind::Added, "/usr/lib/varnox", "dir 755"}));
    EXPECT_EQ(wxString("  ~ /etc/inittab") + wxString(' ', 58 - 12) + " file 644 912",
              FormatChange({ChangeKind::Changed, "/etc/inittab", "file 644 912"}));
    EXPECT_EQ("  - /usr/include/capi20.h",
              FormatChange({ChangeKind::Removed, "/usr/include/capi20.h", ""}));
}

TEST(FormatChange, KeepsANameThatIsNoTextInTheLocale)
{
    const wxString line = FormatChange({ChangeKind::Removed, "/etc/caf\xe9", ""});
    EXPECT_EQ(wxString::FromUTF8("  - /etc/caf\xc3\xa9"), line);
}

} // namespace

TEST(SplitShape, TakesKindModeSizeAndTargetApart)
{
    const ShapeParts file = SplitShape("file 644 1234");
    EXPECT_EQ("file", file.kind);
    EXPECT_EQ("644", file.mode);
    EXPECT_EQ(1234, file.size.value_or(-1));
    const ShapeParts link = SplitShape("link -> /usr/lib/varnox/libcapi20 64.so.2");
    EXPECT_EQ("link", link.kind);
    EXPECT_EQ("/usr/lib/varnox/libcapi20 64.so.2", link.target) << "a blank in the target";
    EXPECT_EQ("", link.mode);
    const ShapeParts device = SplitShape("char 766 68:0");
    EXPECT_EQ("char", device.kind);
    EXPECT_EQ("766", device.mode);
    EXPECT_FALSE(device.size);
    EXPECT_EQ("", SplitShape("").kind);
}
