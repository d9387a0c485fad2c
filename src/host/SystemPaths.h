// Every fixed system place and every command line the installer uses, in one list.
#pragma once

// Installation directory and its parts, each name spelled once; paths are made by appending.
constexpr const char* InstallDirPath     = "/usr/lib/varnox";
constexpr const char* StartScriptName    = "/runcapi.rc";
constexpr const char* StartArgument      = " start";
constexpr const char* StopArgument       = " stop";
constexpr const char* BuildDirName       = "/build";
constexpr const char* MakefileName       = "/Makefile"; // in BuildDirName
constexpr const char* DriverDirName      = "/driver";
constexpr const char* DriverReleaseName  = "/release"; // in DriverDirName: the kernel it is for
// After InstallDir: a PEM signing certificate's DER form, which mokutil takes.
constexpr const char* SigningCertDerName = "/signing-cert.der";
constexpr const char* UninstallerName    = "/uninstall";
constexpr const char* LibCapiLinkName    = "/libcapi20.so";
constexpr const char* BackupDirName      = "/backup";
constexpr const char* BackupIncludeName  = "/include"; // the parts of BackupDirName
constexpr const char* BackupLibName      = "/lib";
constexpr const char* BackupLib32Name    = "/lib32";
constexpr const char* BackupLib64Name    = "/lib64";
constexpr const char* CatalogLanguages[] = {"de", "en"}; // in the package and installation
constexpr const char* SettingsFilePath   = "/etc/.varnox.config";
constexpr const char* RecordFileName     = "/install-record.jsonl"; // what an installation did

// The lock that lets one run at a time work on the installation: a file in a directory of root's
// alone, made in the first of the parents that exists.
constexpr const char* RunLockParents[] = {"/run", "/var/run"}; // the first that is a directory
constexpr const char* RunLockDirName   = "/varnox-setup"; // root's alone (0700), in the parent
constexpr const char* RunLockName      = "/varnox-setup.lock";
constexpr const char* KernelLocksPath = "/proc/locks"; // who holds it

// Package files.
constexpr const char* PayloadFileName  = "data.zip";
constexpr const char* ManifestFileName = "manifest.json"; // the package's name, version, digest
constexpr const char* OemInfoFileName  = "oeminfo.dat";
constexpr const char* CatalogFileName  = "setup.mo";
constexpr const char* ProgramFileName  = "setup";
constexpr const char* LogFileName      = "setup.log";
// The kernel series the package's driver supports, as blank-separated patterns; optional.
constexpr const char* KernelSeriesFileName = "kernels";

// Start-up registration.
constexpr const char* SystemdUnitPath      = "/etc/systemd/system/varnox.service";
constexpr const char* InitDScriptPath      = "/etc/init.d/varnox";
constexpr const char* RcDScriptPath        = "/etc/rc.d/varnox";
constexpr const char* OldRcDScriptPath     = "/etc/rc.d/runcapi.rc";
constexpr const char* OldInitDScriptPath   = "/etc/init.d/runcapi.rc";
constexpr const char* RcZeroDirPath        = "/etc/rc0.d";
constexpr const char* InittabPath          = "/etc/inittab";
constexpr const char* InittabEntryPrefix   = "cp:0123456S:wait:";
constexpr const char* InittabAnchorPattern = "^# [Ee]nd of .*$";
constexpr const char* InittabEntryPattern  = "^cp:[0-9S]*:wait.*$";
// rc links made by hand when no registration tool works, in this order.
constexpr const char* RcLinksMade[] = {
    "/etc/rc0.d/K21varnox", "/etc/rc1.d/K21varnox", "/etc/rc4.d/K21varnox", "/etc/rc6.d/K21varnox",
    "/etc/rc2.d/S19varnox", "/etc/rc3.d/S19varnox", "/etc/rc5.d/S19varnox",
};
// What the registration commands make that names the service, as glob(3) patterns.
constexpr const char* ServiceLinkPatterns[] = {
    "/etc/systemd/system/*.wants/varnox.service",
    "/etc/rc?.d/[SK]??varnox",
};
// rc links of any earlier installation, removed in this order.
constexpr const char* RcLinksRemoved[] = {
    "/etc/rc0.d/K08varnox", "/etc/rc1.d/K08varnox", "/etc/rc2.d/K08varnox", "/etc/rc3.d/K08varnox",
    "/etc/rc4.d/K08varnox", "/etc/rc5.d/K08varnox", "/etc/rc6.d/K08varnox", "/etc/rc0.d/K21varnox",
    "/etc/rc1.d/K21varnox", "/etc/rc2.d/K21varnox", "/etc/rc3.d/K21varnox", "/etc/rc4.d/K21varnox",
    "/etc/rc5.d/K21varnox", "/etc/rc6.d/K21varnox", "/etc/rc2.d/S19varnox", "/etc/rc3.d/S19varnox",
    "/etc/rc5.d/S19varnox",
};

// Commands.
constexpr const char* SystemctlProgram = "systemctl"; // the unit is written only where it is
constexpr const char* SystemctlEnable  = "systemctl enable varnox";
constexpr const char* SystemctlDisable = "systemctl disable varnox";
// Where systemd is the running init (ServiceManagerDir is a directory), the unit is started and
// stopped through it, so that its state is the driver's; a failed start's reason is in the journal.
constexpr const char* ServiceManagerDir    = "/run/systemd/system";
constexpr const char* SystemctlStart       = "systemctl start varnox";
constexpr const char* SystemctlStop        = "systemctl stop varnox";
constexpr const char* SystemctlIsActive    = "systemctl is-active varnox";
constexpr const char* SystemctlIsFailed    = "systemctl is-failed varnox";
constexpr const char* SystemctlResetFailed = "systemctl reset-failed varnox";
// The unit's own lines only (its processes', not systemd's about it), without time stamps: the
// last of them is what the start script said.
constexpr const char* UnitJournalTail =
    "journalctl _SYSTEMD_UNIT=varnox.service -o cat -n 20 --no-pager";
constexpr const char* InsservRegister  = "insserv varnox";
constexpr const char* UpdateRcDefaults = "update-rc.d varnox defaults";
constexpr const char* UpdateRcRemove   = "update-rc.d varnox remove";
constexpr const char* UdevReload       = "udevcontrol reload_rules"; // old udev only
constexpr const char* UdevadmReload    = "udevadm control --reload"; // where udevcontrol is gone
constexpr const char* MakeCommand      = "make";
constexpr const char* UnameRelease     = "uname -r";
constexpr const char* UnameMachine     = "uname -m";

// The driver modules make leaves, in a directory of the installation.
struct BuiltFiles
{
    const char* dirName;
    const char* pattern;
};
constexpr BuiltFiles BuiltModules[] = {
    {DriverDirName, "*.o" }, // the module the start script loads
    {BuildDirName,  "*.ko"}, // the kernel build system's own output
};

// The driver's module as the kernel names it, and the kernel's list of the modules it runs.
constexpr const char* DriverModuleName = "tavik";
constexpr const char* ProcModulesPath  = "/proc/modules";

// Module signatures: what shows that the kernel refuses unsigned modules, the kernel tree's own
// signing tool and configuration, the keys found on the system, and the MOK tool.
constexpr const char* SigEnforcePath = "/sys/module/module/parameters/sig_enforce";
constexpr const char* LockdownPath   = "/sys/kernel/security/lockdown";
constexpr const char* LockdownNone   = "[none]"; // the mode the lockdown file brackets
constexpr const char* SecureBootVarPath =
    "/sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c";
constexpr const char* SignFileTail = "/build/scripts/sign-file"; // after KernelModulesDir + release
constexpr const char* KernelConfigTail     = "/build/.config";
constexpr const char* ModuleSigHashName    = "CONFIG_MODULE_SIG_HASH";
constexpr const char* DefaultModuleSigHash = "sha256";
constexpr const char* DkmsSigningKey       = "/var/lib/dkms/mok.key";
constexpr const char* DkmsSigningCert      = "/var/lib/dkms/mok.pub";
constexpr const char* ShimSigningKey       = "/var/lib/shim-signed/mok/MOK.priv";
constexpr const char* ShimSigningCert      = "/var/lib/shim-signed/mok/MOK.der";
constexpr const char* MokutilProgram       = "mokutil";
constexpr const char* MokutilSbState       = "--sb-state";
constexpr const char* MokutilTestKey       = "--test-key";
constexpr const char* DriverModuleFileName = "/tavik.o"; // in DriverDirName: what the start loads

// Kernel build tree and the header copies from /boot.
constexpr const char* KernelModulesDir   = "/lib/modules/";
constexpr const char* KernelIncludeTail  = "/build/include";
constexpr const char* KernelBuildTail    = "/build"; // after KernelModulesDir + release
// The kbuild Makefile in a directory (first) built against another kernel's build tree (second).
constexpr const char* KernelMakeCommand  = "make -C %s KDIR=%s";
// + release: the Debian package of a kernel's build tree.
constexpr const char* KernelHeadersPackagePrefix = "linux-headers-";
constexpr const char* BootAutoconfHeader = "/boot/vmlinuz.autoconf.h";
constexpr const char* BootVersionHeader  = "/boot/vmlinuz.version.h";
constexpr const char* AutoconfHeaderName = "/linux/autoconf.h"; // below KernelIncludeTail
constexpr const char* VersionHeaderName  = "/linux/version.h";
constexpr const char* Kernel24Releases   = "2.4.*";
// The kernel series the installer knows, as whole-release wildcard patterns in the order tried;
// a package may name its own (KernelSeriesFileName).
constexpr const char* BuiltInKernelSeries[] = {"4.*", "3.*", "2.6.*", "2.4.*"};

// Kernel updates: the driver's sources registered with DKMS where it is installed, else a hook
// in the kernel's own hook directories that builds it for each new kernel.
constexpr const char* DkmsProgram         = "dkms";
constexpr const char* DkmsModuleName      = "varnox"; // the name of the module's sources in DKMS
constexpr const char* DkmsSourceDirPrefix = "/usr/src/varnox-"; // + the package version
constexpr const char* DkmsSourcePattern   = "varnox-*";         // in DkmsSourceParent
constexpr const char* DkmsSourceParent    = "/usr/src";
constexpr const char* DkmsConfName        = "/dkms.conf";
// dkms.conf's first line, by which a tree in DkmsSourceParent is told to be the installation's.
constexpr const char* DkmsConfMarker = "# varnox setup: the installation's own DKMS sources";
constexpr const char* DkmsSignScriptName  = "/varnox-sign";  // in the sources, named by dkms.conf
constexpr const char* DkmsAdd             = "dkms add ";     // + name/version
constexpr const char* DkmsBuild           = "dkms build ";   // + name/version -k release
constexpr const char* DkmsInstall         = "dkms install "; // + name/version -k release
constexpr const char* DkmsRemove          = "dkms remove ";  // + name/version --all
constexpr const char* DkmsKernelOption    = " -k ";
constexpr const char* DkmsAllKernels      = " --all";
// What DKMS makes: the link to the sources, the module installed for a kernel (compressed or not).
constexpr const char* DkmsModuleStateDir    = "/var/lib/dkms/varnox";           // one dir a version
constexpr const char* DkmsSourceLinkPattern = "/var/lib/dkms/varnox/%s/source"; // version
constexpr const char* DkmsModuleDirPattern  = "/lib/modules/%s/updates/dkms";   // release
constexpr const char* DkmsModuleFiles       = "tavik.ko*";
// The kernel's module index, made anew for a kernel whose module went without dkms.
constexpr const char* DepmodProgram = "depmod";
constexpr const char* DepmodAll     = "depmod -a "; // + release
constexpr const char* KernelHookDirs[]      = {"/etc/kernel/postinst.d",
                                               "/etc/kernel/header_postinst.d"};
constexpr const char* KernelHookName        = "/varnox";  // in each of KernelHookDirs
constexpr const char* KernelsDirName        = "/kernel-builds"; // the hook's builds, one dir per release
constexpr const char* KernelsSourceName     = "/source";  // in KernelsDirName: what it builds
constexpr const char* DkmsTrialDirName      = "/kernel-trial"; // in InstallDir: the sources tried for a kernel
constexpr const char* KernelsHeldName       = "/.held";   // in KernelsDirName: an earlier build, while one is made anew
// The hooks' own log: root's, made by the installation (the directory 0755, the file 0640).
constexpr const char* KernelHookLogDir      = "/var/log/varnox";
constexpr const char* KernelHookLogPath     = "/var/log/varnox/kernel-updates.log";
constexpr int KernelHookLogDirMode          = 0755;
constexpr int KernelHookLogMode             = 0640;

// Device access, libraries and tools.
constexpr const char* UdevRulesPath      = "/etc/udev/rules.d/10-varnox.rules";
constexpr const char* SystemIncludeDir   = "/usr/include";
constexpr const char* SystemLibDir       = "/usr/lib";
constexpr const char* SystemLib32Dir     = "/usr/lib32";
constexpr const char* SystemLib64Dir     = "/usr/lib64";
constexpr const char* UsrBinDir          = "/usr/bin";
constexpr const char* UsrLocalBinDir     = "/usr/local/bin";
constexpr const char* CapiHeaderPattern  = "capi*.h";
constexpr const char* CapiLibraryPattern = "libcapi*";
constexpr const char* ToolNames[]        = {"quorvel", "marvek"};

// Links in a library directory; the target is the installation directory plus one of the names.
struct LibraryLink
{
    const char* name;
    const char* target32;
    const char* target64;
};
constexpr LibraryLink CapiLibraryLinks[] = {
    {"/libcapi20.so",   "/libcapi20.so.2", "/libcapi20_64.so.2"},
    {"/libcapi20.so.2", "/libcapi20.so.2", "/libcapi20_64.so.2"},
    {"/libcapi20.so.3", "/libcapi20.so.3", "/libcapi20_64.so.3"},
};

// GTK generations probed through the dynamic loader.
constexpr const char* Gtk20Library = "libgtk-x11-2.0.so.0";
constexpr const char* Gtk12Library = "libgtk-1.2.so.0";

// A preview: the top-level directories a run may write to, overlaid where they are not links
// into /usr; the directory that must be empty so no socket of the running system is found; the
// place of the process file system.
constexpr const char* PreviewTrees[] = {
    "/etc", "/usr", "/var", "/boot", "/root", "/home",
    "/opt", "/dev", "/lib", "/bin",  "/sbin", "/tmp",
};
constexpr const char* RunDirPath  = "/run";
constexpr const char* ProcDirPath = "/proc";
