# What an install followed by the installed uninstall may leave on the system: the one rule the
# removal tests and the preflight judge a round trip by.
#   sb_allowed_leftover LINE INSTALLED  whether the change line LINE (as sb_changes prints it) may
#                                       stay; INSTALLED holds the installation's own changes
#   sb_unexpected_leftovers INSTALLED   the lines of sb_changes that may not stay
#
# Allowed: the log, the lock file of the runs (on a tmpfs that goes at the next boot), the disabled
# unit, the device nodes of the start script, headers that no backup replaced, and the kernel
# headers copied from /boot. A system file that the installation
# backed up and the uninstall put back shows no change at all.

sb_allowed_leftover()
{
    local line=$1 installed=$2 path
    path=$(cut -d' ' -f2 <<<"$line")
    case "$line" in
    "+ $HOME/setup.log file "* | "~ $HOME/setup.log file "*) return 0 ;;
    "+ /dev/capi dir "* | "+ /dev/capi20 char "*) return 0 ;;
    "+ ${SB_LOCK_DIR:-} dir "* | "+ ${SB_LOCK_DIR:-}/${SB_LOCK_NAME:-} file "*) return 0 ;; # the sandbox's; a booted guest's /run goes
    "+ /usr/lib/modules/"*"/build/include/linux/autoconf.h file "* | \
        "~ /usr/lib/modules/"*"/build/include/linux/autoconf.h file "*)
        [ -f /boot/vmlinuz.autoconf.h ] ;;
    "+ /usr/lib/modules/"*"/build/include/linux/version.h file "* | \
        "~ /usr/lib/modules/"*"/build/include/linux/version.h file "*)
        [ -f /boot/vmlinuz.version.h ] ;;
    # Only what this installation added: a header or unit file that was there before is not ours.
    "+ /usr/include/capi"*".h file "* | "+ /etc/systemd/system/varnox.service file "*)
        grep -q "^+ $path " "$installed" ;;
    *) return 1 ;;
    esac
}

sb_unexpected_leftovers()
{
    local installed=$1 line
    while IFS= read -r line; do
        sb_allowed_leftover "$line" "$installed" || printf '%s\n' "$line"
    done < <(sb_changes)
}
