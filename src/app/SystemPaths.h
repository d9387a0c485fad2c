// Every fixed system place and every command line the installer uses, in one list.
#pragma once

// Installation directory and its parts (the field InstallDir holds InstallDirPath).
constexpr const char* InstallDirPath    = "/usr/lib/varnox";
// The leading slash is needed because InstallDirPath ends without one: joined they give
// "/usr/lib/varnox/runcapi.rc".
constexpr const char* StartScriptName   = "/runcapi.rc";
// Holds the argument too, so with the directory in front it is a complete command line.
constexpr const char* StartScriptStart  = "/runcapi.rc start";
constexpr const char* StartScriptStop   = "/runcapi.rc stop";
constexpr const char* BuildDirName      = "/build";
constexpr const char* GermanDirName     = "/de";
constexpr const char* EnglishDirName    = "/en";
constexpr const char* DriverDirName     = "/driver";
constexpr const char* BackupDirName     = "/backup";
constexpr const char* UninstallerName   = "/uninstall";
constexpr const char* LibCapiLinkName   = "/libcapi20.so";
// Lies outside InstallDirPath, so removing that directory does not take it along.
constexpr const char* SettingsFilePath  = "/etc/.varnox.config";

// Package files.
constexpr const char* PayloadFileName   = "data.zip";
// Package names carry no leading slash; a directory put in front has to bring its own separator.
constexpr const char* OemInfoFileName   = "oeminfo.dat";
constexpr const char* CatalogFileName   = "setup.mo";
constexpr const char* ProgramFileName   = "setup";
constexpr const char* LogFileName       = "setup.log";

// Start-up registration.
constexpr const char* SystemdUnitPath   = "/etc/systemd/system/varnox.service";
constexpr const char* InitDScriptPath   = "/etc/init.d/varnox";
constexpr const char* RcDScriptPath     = "/etc/rc.d/varnox";
constexpr const char* OldRcDScriptPath  = "/etc/rc.d/runcapi.rc";
constexpr const char* OldInitDScriptPath = "/etc/init.d/runcapi.rc";
constexpr const char* RcZeroDirPath     = "/etc/rc0.d";
constexpr const char* InittabPath       = "/etc/inittab";
// An inittab entry reads id:runlevels:action:process. This is id "cp" for runlevels 0 to 6 and S
// with action "wait"; the process belongs directly after the last colon.
constexpr const char* InittabEntryPrefix = "cp:0123456S:wait:";
// Matches a closing comment line such as "# End of /etc/inittab", with a large or small "e".
constexpr const char* InittabAnchorPattern = "^# [Ee]nd of .*$";
// Has to keep matching what InittabEntryPrefix starts: "[0-9S]*" covers "0123456S". It also covers
// other runlevel lists, such as "cp:2345:wait:", but not another action.
constexpr const char* InittabEntryPattern  = "^cp:[0-9S]*:wait.*$";

// Commands.
constexpr const char* SystemctlEnable   = "systemctl enable varnox";
// systemctl finds the unit by the file name in SystemdUnitPath, so the two must change together.
constexpr const char* SystemctlDisable  = "systemctl disable varnox";
constexpr const char* InsservRegister   = "insserv varnox";
// update-rc.d takes the name of a script in /etc/init.d, here that of InitDScriptPath.
constexpr const char* UpdateRcDefaults  = "update-rc.d varnox defaults";
constexpr const char* UpdateRcRemove    = "update-rc.d varnox remove";
constexpr const char* UdevReload        = "udevcontrol reload_rules";
constexpr const char* MakeCommand       = "make";
constexpr const char* UnameRelease      = "uname -r";
constexpr const char* UnameMachine      = "uname -m";

// Kernel build tree and the header copies from /boot.
constexpr const char* KernelModulesDir  = "/lib/modules/";
// Follows KernelModulesDir and the release: "3.10.0" gives "/lib/modules/3.10.0/build/include".
constexpr const char* KernelIncludeTail = "/build/include";
constexpr const char* BootAutoconfHeader = "/boot/vmlinuz.autoconf.h";
constexpr const char* BootVersionHeader  = "/boot/vmlinuz.version.h";

// Device access, libraries and tools.
constexpr const char* UdevRulesPath     = "/etc/udev/rules.d/10-varnox.rules";
constexpr const char* SystemIncludeDir  = "/usr/include";
constexpr const char* SystemLibDir      = "/usr/lib";
constexpr const char* SystemLib32Dir    = "/usr/lib32";
constexpr const char* SystemLib64Dir    = "/usr/lib64";
constexpr const char* UsrBinDir         = "/usr/bin";
constexpr const char* UsrLocalBinDir    = "/usr/local/bin";

// GTK generations probed through the dynamic loader.
constexpr const char* Gtk20Library      = "libgtk-x11-2.0.so.0";
// The version suffix must be spelled out, because the probe loads the name verbatim and adds no
// extension.
constexpr const char* Gtk12Library      = "libgtk-1.2.so.0";
