# Sandbox helpers for the platform check and the language tests.
#   sb_fake_gtk SONAME      a tiny shared object of that soname where the dynamic loader finds it
#                           (libgtk-x11-2.0.so.0 or libgtk-1.2.so.0)
#   sb_package_without LANG the package of $SB/pkg without its LANG catalog directory
#   sb_log_findings         the messages of setup.log without their time stamps

sb_fake_gtk()
{
    local soname=$1 dir=$SB_LIB_DIR
    echo "int setup_test_fake_gtk(void) { return 1; }" >"$SB/fake-gtk.c"
    gcc -shared -fPIC -Wl,-soname,"$soname" -o "$dir/$soname" "$SB/fake-gtk.c" ||
        fail "cannot build the fake $soname"
    ldconfig
}

sb_package_without()
{
    rm -rf "$SB/pkg/$1"
}

sb_log_findings()
{
    sed 's/^[^:]*:[^:]*:[^:]*: //' "$(sb_log)"
}

# A package whose data.zip tells by the required space which entries were selected: each entry
# has its own size in kB, so the space report's sum names them.
#   1 kB  tool     console tools, every platform
#   2 kB  x64      console tools, X86_64
#   4 kB  x86      console tools, X86
#   8 kB  gtk12    console tools, Gtk12
#  16 kB  gtk20    console tools, Gtk20
#  32 kB  driver   driver only
sb_sized_package()
{
    local tree=$SB/payload entry kb
    rm -rf "$tree"
    for entry in 1/2/0/tool:1 1/2/2/x64:2 1/2/1/x86:4 1/2/4/gtk12:8 1/2/8/gtk20:16 1/1/0/driver:32; do
        kb=${entry##*:}
        entry=${entry%:*}
        mkdir -p "$tree/$(dirname "$entry")"
        head -c $((kb * 1024)) /dev/zero >"$tree/$entry.txt"
    done
    (cd "$tree" && zip -q -r -D "$SB/data.zip" .) || fail "cannot make data.zip"
    sb_package "$SB/pkg" "$SB/data.zip"
}

# The required space of the last interactive run's space report, for example "35kB".
sb_required_space()
{
    sed -n 's/.*\(benötigter Platz\|required space\) \([0-9.]*[kMG]B\).*/\2/p' "$SB_OUT"
}
