// The generated start script, Makefiles, systemd unit and init script, and their writer.
#include "integration/Scripts.h"

#include "host/TextFiles.h"

// clang-format off
// The device nodes appear only once the driver is loaded, with the group and mode of the udev
// rules; the status of a start is insmod's (no current kernel has capifs), and a stop succeeds
// when the driver is not loaded (any more). A start while the driver is loaded only makes sure
// of its nodes: the service manager's start after the installer's, or a restart, must not fail.
// Only a module built for the running kernel is loaded: the installation's own build names its
// kernel beside it; one built for another kernel would fail with "Invalid module format".
const char* const StartScriptTemplate[] = {
    "#! /bin/sh",
    "case \"$1\" in",
    "\tstart) release=$(uname -r)",
    "\t\tif [ -d /sys/module/tavik ]; then",
    "\t\t\tloaded=0",
    "\t\telif [ \"$(cat ##OEMPATH##/driver/release 2>/dev/null)\" = \"$release\" ]; then",
    "\t\t\t/sbin/insmod ##OEMPATH##/driver/tavik.o",
    "\t\t\tloaded=$?",
    "\t\telse",
    "\t\t\techo \"no driver built for kernel $release: install its headers\" >&2",
    "\t\t\tloaded=1",
    "\t\tfi",
    "\t\tif [ $loaded -eq 0 ]; then",
    "\t\t\tif [ ! -d /dev/capi ]; then",
    "\t\t\t\tmkdir /dev/capi",
    "\t\t\tfi",
    "\t\t\tif [ ! -c /dev/capi20 ]; then",
    "\t\t\t\tmknod -m 660 /dev/capi20 c 68 0",
    "\t\t\tfi",
    "\t\t\tchmod 755 /dev/capi",
    "\t\t\tchmod 660 /dev/capi20",
    "\t\t\tchgrp uucp /dev/capi20 2>/dev/null",
    "\t\t\tmount capifs /dev/capi -t capifs",
    "#\t\t\t##OEMPATH##/sovrand --svc",
    "\t\tfi",
    "\t\texit $loaded",
    "\t\t;;",
    "",
    "\tstop)  ##OEMPATH##/sovrand -u -q",
    "\t\tumount /dev/capi",
    "\t\t/sbin/rmmod tavik || ! grep -q '^tavik ' /proc/modules",
    "\t\t;;",
    "esac",
    nullptr,
};

// The start script's module loads tried before the installation's own build, for a driver that
// follows kernel updates: DKMS installs the module for each kernel where modprobe finds it; the
// kernel hooks build one per release. modprobe's message stays: a refusal of DKMS's module is the
// one that tells why it failed.
const char* const DkmsStartLines[] = {
    "\t\telif /sbin/modprobe tavik; then",
    "\t\t\tloaded=0",
    nullptr,
};
const char* const HookStartLines[] = {
    "\t\telif [ -f ##OEMPATH##/kernel-builds/$release/driver/tavik.o ]; then",
    "\t\t\t/sbin/insmod ##OEMPATH##/kernel-builds/$release/driver/tavik.o",
    "\t\t\tloaded=$?",
    nullptr,
};

// Run by run-parts with the new kernel's release; builds the driver with the kbuild Makefile into
// a directory of that release. A kernel outside the driver's series, or without its build tree
// yet (the image's hooks run before the headers are installed), is left alone, and so is any
// kernel once the installation's sources were removed by hand, and a release that is no plain
// name (its rm -rf would leave the tree). make runs under a time limit; the exit status is
// always 0 so that the kernel's own installation never fails here. With the key the installation
// chose (by path only), the new kernel's own sign-file signs the module with the hash of that
// kernel's configuration; a module that could not be signed is removed, a failed build like any
// other. Where the installing kernel enforced signatures and no key was chosen, the module is
// said to stay unsigned.
const char* const KernelHookTemplate[] = {
    "#! /bin/sh",
    "# The most seconds the driver's build may take for one kernel.",
    "build_seconds=1800",
    "umask 022",
    "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
    "export PATH",
    "builds=##BUILDS##",
    "held=\"$builds\"##HELD##",
    "series=##SERIESLIST##",
    "log=##LOG##",
    "key=##SIGNKEY##",
    "cert=##SIGNCERT##",
    "enforced=##ENFORCED##",
    "release=\"$1\"",
    "[ -n \"$release\" ] || exit 0",
    "exec 4>&2",
    "tell() { echo \"varnox: kernel $release: $*\" >&4; }",
    "# Removed by hand: nothing to build from, and nothing is made anew.",
    "if [ ! -d \"$builds/source\" ]; then",
    "\ttell \"skipped, the driver's sources $builds/source are gone\"",
    "\texit 0",
    "fi",
    "# The release names a directory below $builds: no other name leaves it.",
    "case \"$release\" in",
    "*..*|*[!0-9A-Za-z._+~-]*)",
    "\ttell \"skipped, not a name of a kernel release\"",
    "\texit 0 ;;",
    "esac",
    "limit=",
    "if command -v timeout >/dev/null 2>&1; then limit=\"timeout $build_seconds\"; fi",
    "# The log only where it is a plain file: a link or anything else there is never written through.",
    "if [ -f \"$log\" ] && [ ! -L \"$log\" ]; then exec 3>>\"$log\"; else exec 3>&2; log=; fi",
    "dir=\"$builds/$release\"",
    "{",
    "\techo \"$(date): $0 for kernel $release\"",
    "\tcase \"$release\" in",
    "\t##SERIES##) ;;",
    "\t*) echo \"kernel $release is not one of the driver's series ($series): not built\"",
    "\t\ttell \"skipped, not one of the driver's series ($series)\"",
    "\t\texit 0 ;;",
    "\tesac",
    "\tif [ ! -d \"/lib/modules/$release/build\" ]; then",
    "\t\techo \"no build tree /lib/modules/$release/build (yet): not built\"",
    "\t\ttell \"skipped, no build tree: install the headers of $release\"",
    "\t\texit 0",
    "\tfi",
    "\t# An earlier build is held aside while the new one is made, and stays where that fails.",
    "\trm -rf \"$held/$release\"",
    "\tif [ -d \"$dir\" ]; then mkdir -p \"$held\" && mv \"$dir\" \"$held/$release\"; fi",
    "\trm -rf \"$dir\"",
    "\tmkdir -p \"$dir/driver\" && cp -R \"$builds/source\" \"$dir/build\" &&",
    "\t\t$limit make -C \"$dir/build\" KDIR=\"/lib/modules/$release/build\"",
    "\tstatus=$?",
    "\techo \"make for kernel $release returned $status\"",
    "\tsigning=",
    "\tif [ $status -eq 0 ] && [ -n \"$key\" ]; then",
    "\t\tsign_file=\"/lib/modules/$release/build/scripts/sign-file\"",
    "\t\thash=$(sed -n 's/^CONFIG_MODULE_SIG_HASH=//p' \"/lib/modules/$release/build/.config\" 2>/dev/null | tr -d '\"')",
    "\t\tif [ -x \"$sign_file\" ]; then",
    "\t\t\t\"$sign_file\" \"${hash:-sha256}\" \"$key\" \"$cert\" \"$dir/driver/tavik.o\"",
    "\t\t\tsigning=$?",
    "\t\t\techo \"sign-file for kernel $release returned $signing\"",
    "\t\telse",
    "\t\t\techo \"no $sign_file: the module for kernel $release is not signed\"",
    "\t\t\tsigning=127",
    "\t\tfi",
    "\t\tif [ $signing -ne 0 ]; then",
    "\t\t\trm -f \"$dir/driver/tavik.o\"",
    "\t\t\techo \"the unsigned module for kernel $release was removed: not built\"",
    "\t\tfi",
    "\tfi",
    "\tkept=",
    "\tif [ $status -eq 0 ] && [ -f \"$dir/driver/tavik.o\" ]; then",
    "\t\trm -rf \"$held/$release\"",
    "\telif [ -d \"$held/$release\" ]; then",
    "\t\trm -rf \"$dir\" && mv \"$held/$release\" \"$dir\" &&",
    "\t\t\techo \"the earlier build for kernel $release is kept\" && kept=\"; its earlier driver is kept\"",
    "\tfi",
    "\trmdir \"$held\" 2>/dev/null",
    "\tif [ $status -eq 0 ] && [ -n \"$signing\" ] && [ $signing -eq 0 ]; then",
    "\t\techo \"the module for kernel $release is signed with $cert\"",
    "\t\ttell \"built and signed\"",
    "\telif [ $status -eq 0 ] && [ -n \"$signing\" ]; then",
    "\t\ttell \"the driver's build failed: its module could not be signed; see ${log:-the lines above}$kept\"",
    "\telif [ $status -eq 0 ] && [ -n \"$enforced\" ]; then",
    "\t\techo \"no signing key was chosen: the module for kernel $release is not signed\"",
    "\t\ttell \"built, not signed: no signing key was chosen\"",
    "\telif [ $status -eq 0 ]; then",
    "\t\ttell built",
    "\telif [ -n \"$limit\" ] && [ $status -eq 124 ]; then",
    "\t\techo \"make for kernel $release took more than $build_seconds seconds: stopped\"",
    "\t\ttell \"the driver's build took more than $build_seconds seconds and was stopped; see ${log:-the lines above}$kept\"",
    "\telse",
    "\t\ttell \"the driver's build failed (make returned $status); see ${log:-the lines above}$kept\"",
    "\tfi",
    "} >&3 2>&3",
    "exit 0",
    nullptr,
};

// DKMS calls kbuild itself, with M= as every kernel since 2.6 takes it; it builds only for the
// kernel series of the driver.
const char* const DkmsConfTemplate[] = {
    "##MARKER##",
    "PACKAGE_NAME=\"varnox\"",
    "PACKAGE_VERSION=\"##VERSION##\"",
    "BUILT_MODULE_NAME[0]=\"tavik\"",
    "DEST_MODULE_LOCATION[0]=\"/updates/dkms\"",
    "MAKE[0]=\"make -C ${kernel_source_dir} M=${dkms_tree}/varnox/##VERSION##/build modules##KEEPUNSIGNED##\"",
    "CLEAN=\"rm -f *.ko *.mod* linux.o\"",
    "BUILD_EXCLUSIVE_KERNEL=\"##SERIESREGEX##\"",
    "AUTOINSTALL=\"yes\"",
    nullptr,
};

// Where the installation signs with a key of its own, DKMS's steps around its build and install
// hand the module to varnox-sign (DkmsSignScriptTemplate): DKMS signs with its own key by
// itself, for every module alike, so the module as built is kept aside by MAKE.
const char* const DkmsSigningLines[] = {
    "POST_BUILD=\"varnox-sign sign ${kernelver} ${dkms_tree}/varnox/##VERSION##/${kernelver}/${arch}/module\"",
    "PRE_INSTALL=\"varnox-sign check ${kernelver} ${dkms_tree}/varnox/##VERSION##/${kernelver}/${arch}/module\"",
    nullptr,
};
const char* const DkmsKeepUnsigned = " && cp tavik.ko tavik.ko.unsigned";

// Run by DKMS for the driver: "sign RELEASE MODULEDIR" after the build, in the build directory,
// replaces the module DKMS signed with its own key by the one built, signed with the
// installation's key (by path only) and that kernel's own sign-file and hash; DKMS ignores how a
// step after the build ended, so "check RELEASE MODULEDIR" before the install fails it when no
// module was signed.
const char* const DkmsSignScriptTemplate[] = {
    "#! /bin/sh",
    "key=##SIGNKEY##",
    "cert=##SIGNCERT##",
    "release=\"$2\"",
    "module=\"$3/tavik.ko\"",
    "case \"$1\" in",
    "sign)",
    "\trm -f \"$module\" \"$module\".*",
    "\tsign_file=\"/lib/modules/$release/build/scripts/sign-file\"",
    "\thash=$(sed -n 's/^CONFIG_MODULE_SIG_HASH=//p' \"/lib/modules/$release/build/.config\" 2>/dev/null | tr -d '\"')",
    "\tif [ ! -x \"$sign_file\" ]; then",
    "\t\techo \"varnox: no $sign_file: the module for kernel $release is not signed\" >&2",
    "\t\texit 1",
    "\tfi",
    "\tif ! cp tavik.ko.unsigned \"$module.new\" ||",
    "\t\t! \"$sign_file\" \"${hash:-sha256}\" \"$key\" \"$cert\" \"$module.new\" ||",
    "\t\t! mv \"$module.new\" \"$module\"; then",
    "\t\trm -f \"$module.new\"",
    "\t\techo \"varnox: the module for kernel $release could not be signed\" >&2",
    "\t\texit 1",
    "\tfi",
    "\techo \"varnox: the module for kernel $release is signed with $cert\" ;;",
    "check)",
    "\tif [ ! -f \"$module\" ]; then",
    "\t\techo \"varnox: no signed module for kernel $release: not installed\" >&2",
    "\t\texit 1",
    "\tfi ;;",
    "*)",
    "\techo \"usage: varnox-sign sign|check RELEASE MODULEDIR\" >&2",
    "\texit 2 ;;",
    "esac",
    nullptr,
};

// Joins linux.o and tavikbase.o into one relocatable module. The output path is relative, so make
// has to run in the build directory with the driver directory already made, as BuildInBuildDir
// arranges.
const char* const Makefile24Template[] = {
    "OBJECTS     = linux.o tavikbase.o",
    "KERNEL_INC  = /lib/modules/$(shell uname -r)/build/include",
    "",
    "../driver/tavik.o: $(OBJECTS)",
    "\t$(LD) -r -nostartfiles -nodefaultlibs -nostdlib -o $@ $(OBJECTS)",
    "",
    "linux.o: linux.c linux.h",
    "\t$(CC)  -O2 -c -march=i386 -fstrict-aliasing -I$(KERNEL_INC) -D_DRV_LINUX_ -DEXPORT_SYMTAB -o $@ $<",
    nullptr,
};

// Read twice in one build. The first make finds KERNELRELEASE empty, takes the else branch and
// calls the kernel tree's make, which reads this file again with KERNELRELEASE set and sees the
// obj-m part. The final copy renames tavik.ko to the driver/tavik.o that the start script loads.
const char* const KbuildMakefileTemplate[] = {
    "ifneq ($(KERNELRELEASE),)",
    "obj-m         := tavik.o",
    "tavik-objs    := linux.o",
    "EXTRA_CFLAGS  := -D_DRV_LINUX_",
    "EXTRA_LDFLAGS := $(SUBDIRS)/tavikbase.o",
    "",
    "else",
    "KDIR          := /lib/modules/$(shell uname -r)/build",
    "PWD           := $(shell pwd)",
    "",
    "default:",
    "\t$(MAKE) -C $(KDIR) SUBDIRS=$(PWD) modules",
    "\tcp tavik.ko ../driver/tavik.o",
    "endif",
    nullptr,
};

// The same for the kernel series the installer does not know (5.x and later): kbuild took
// SUBDIRS= away in 5.3, M= works on every kernel since 2.6.
const char* const ModernKbuildMakefileTemplate[] = {
    "ifneq ($(KERNELRELEASE),)",
    "obj-m         := tavik.o",
    "tavik-objs    := linux.o",
    "EXTRA_CFLAGS  := -D_DRV_LINUX_",
    "EXTRA_LDFLAGS := $(M)/tavikbase.o",
    "",
    "else",
    "KDIR          := /lib/modules/$(shell uname -r)/build",
    "PWD           := $(shell pwd)",
    "",
    "default:",
    "\t$(MAKE) -C $(KDIR) M=$(PWD) modules",
    "\tcp tavik.ko ../driver/tavik.o",
    "endif",
    nullptr,
};

// systemctl start waits for a oneshot's script and fails when it fails; the unit stays active
// while the driver is loaded.
const char* const ServiceUnitTemplate[] = {
    "[Unit]",
    "Description=VarnoX driver",
    "After=syslog.target",
    "",
    "[Service]",
    "ExecStart=##OEMPATH##/runcapi.rc start",
    "ExecStop=##OEMPATH##/runcapi.rc stop",
    "Type=oneshot",
    "RemainAfterExit=yes",
    "",
    "[Install]",
    "WantedBy=multi-user.target",
    nullptr,
};

// Acts on the change of runlevel, not on an argument. From N to 3 gives YN and starts the driver,
// 3 to 0 gives NY and stops it, 3 to 5 gives YY and does nothing. The levels in the header and in
// both case patterns have to agree.
const char* const InitScriptTemplate[] = {
    "#! /bin/sh",
    "",
    "### BEGIN INIT INFO",
    "# Provides:             varnox",
    "# Required-Start:       $syslog",
    "# Required-Stop:        $syslog",
    "# Default-Start:        2 3 5",
    "# Default-Stop:         0 1 4 6",
    "# Short-Description:    VarnoX CAPI driver",
    "### END INIT INFO",
    "",
    "case $RUNLEVEL in",
    "\t2|3|5) loadcapi=Y;;",
    "\t*) loadcapi=N;;",
    "esac",
    "",
    "case $PREVLEVEL in",
    "\t2|3|5) unloadcapi=Y;;",
    "\t*) unloadcapi=N;;",
    "esac",
    "",
    "case $loadcapi$unloadcapi in",
    "\tYN) ##OEMPATH##/runcapi.rc start;;",
    "\tNY) ##OEMPATH##/runcapi.rc stop;;",
    "esac",
    nullptr,
};
// clang-format on

namespace
{

// Must match the spelling in the templates exactly, or the marker ends up in the written file.
constexpr const char* InstallDirPlaceholder = "##OEMPATH##";

// The start script's load of the installation's own build, which the other loads go before.
constexpr const char* OwnBuildLoadLine =
    "\t\telif [ \"$(cat ##OEMPATH##/driver/release 2>/dev/null)\" = \"$release\" ]; then";

// The template's lines with each placeholder replaced by its value.
wxArrayString TemplateLines(ScriptTemplate lines, const Fills& fills)
{
    wxArrayString text;
    for (ScriptTemplate line = lines; *line; ++line)
    {
        wxString filled = wxString::FromAscii(*line);
        for (const auto& [placeholder, value] : fills)
        {
            filled.Replace(placeholder, value, true);
        }
        text.Add(filled);
    }
    return text;
}

} // namespace

std::vector<const char*> StartScriptFollowing(ScriptTemplate loadLines)
{
    std::vector<const char*> lines;
    for (ScriptTemplate line = StartScriptTemplate; *line; ++line)
    {
        if (loadLines && wxString(*line) == OwnBuildLoadLine)
        {
            lines.insert(lines.end(), loadLines, loadLines + TemplateSize(loadLines));
        }
        lines.push_back(*line);
    }
    lines.push_back(nullptr);
    return lines;
}

std::vector<const char*> DkmsConfSigning(bool ownKey)
{
    std::vector<const char*> lines(DkmsConfTemplate,
                                   DkmsConfTemplate + TemplateSize(DkmsConfTemplate));
    if (ownKey)
    {
        lines.insert(lines.end(), DkmsSigningLines,
                     DkmsSigningLines + TemplateSize(DkmsSigningLines));
    }
    lines.push_back(nullptr);
    return lines;
}

std::size_t TemplateSize(ScriptTemplate lines)
{
    std::size_t count = 0;
    while (lines[count])
    {
        ++count;
    }
    return count;
}

bool WriteScript(const wxString& path, ScriptTemplate lines, const wxString& installDir, Log& log,
                 int mode)
{
    return WriteFilledScript(path, lines,
                             {
                                 {InstallDirPlaceholder, installDir}
    },
                             log, mode);
}

bool WriteFilledScript(const wxString& path, ScriptTemplate lines, const Fills& fills, Log& log,
                       int mode)
{
    switch (WriteTextLines(path, TemplateLines(lines, fills), mode))
    {
    case FileWrite::Written:
        return true;
    case FileWrite::NotCreated:
        WriteLogLine(log, "Failed to create script %s", path);
        return false;
    case FileWrite::CutOff:
        WriteLogLine(log, "Failed to write script %s", path);
        return false;
    }
    return false;
}
