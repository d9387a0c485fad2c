# One batch of the damaged-archive drill in a sandbox of its own: installs the package silently
# once per archive of the batch, each run on a fresh layer over the sandbox's trees, and records
# what the run did. scripts/drill-archives starts it through tests/sandbox/run.sh, which provides
# the sandbox (tests/sandbox/sandbox.sh), and judges the records; nothing here runs outside the
# sandbox, and nothing here judges.
#
# In:  $DRILL_PACKAGE   the package directory; its data.zip is replaced for each run
#      $DRILL_BATCH     a file of "NAME ARCHIVE" lines, one per run
#      $DRILL_RUNS      the directory that gets the records
#      $DRILL_TIMEOUT   seconds a run may take; then it is killed and counts as hung
# Out: in $DRILL_RUNS/NAME for each line of the batch:
#        rc             the exit status (124: killed at the limit, 128+N: killed by signal N)
#        stdout, stderr, log   the output and setup.log
#        layer          the run's layer: what it added, changed or removed (sb_upper_listing)
#        outside        the changed paths that lie outside the program's places
#        files          "PATH<TAB>KIND<TAB>MODE<TAB>LINK<NUL>" for everything below the
#                       installation directory and the run's working directory (as "./...")
#        sums           sha256sum -z of the regular files among them

DRILL_INSTALL_DIR=/usr/lib/varnox

test_drill_batch()
{
    mkdir -p "$SB/pkg" "$DRILL_RUNS"
    cp -a "$DRILL_PACKAGE/." "$SB/pkg/" || fail "cannot copy the package $DRILL_PACKAGE"
    # The drill judges the archive reader: a manifest names the intact archive's digest, which
    # every changed archive fails before the reader is asked anything.
    rm -f "$SB/pkg/manifest.json"
    chmod -R a+rX "$SB/pkg"
    # A supported machine whose driver build succeeds without building: the runs differ only
    # in the copy and what depends on it.
    sb_kernel_tree "$SB_DEFAULT_RELEASE"
    sb_write_stub make
    ln -sfn "$SB/host" "$SB/before" # what lies below a run's layer, for the places check
    : >"$SB/empty"
    local name archive
    while read -r name archive; do
        drill_run "$name" "$archive"
    done <"$DRILL_BATCH"
}

drill_run()
{
    local name=$1 archive=$2 out=$DRILL_RUNS/$1 cwd=$SB/cwd
    mkdir -p "$out"
    cp "$archive" "$SB/pkg/data.zip" || fail "cannot take $archive as data.zip"
    rm -rf "$cwd"
    mkdir -m 755 "$cwd" # an entry for the working directory lands here
    drill_layer_on
    (cd "$cwd" && umask 022 && exec timeout --kill-after=5 "$DRILL_TIMEOUT" "$SB/pkg/setup" -s -c) \
        </dev/null >"$out/stdout" 2>"$out/stderr"
    echo $? >"$out/rc"
    sb_upper_listing >"$out/layer"
    sb_outside_places "$SB/empty" "$out/layer" >"$out/outside"
    drill_files "$cwd" "$out"
    cp "$(sb_log)" "$out/log" 2>/dev/null || : >"$out/log"
    drill_layer_off
}

# A fresh layer over every tree for one run, all on one file system, so that a run costs few
# mounts: the sandbox's recording layer (sb_begin) without the views its change list needs.
# What lay below is the sandbox's view of the host, which the places check reads.
drill_layer_on()
{
    local tree
    mkdir -p "$SB/run"
    mount -t tmpfs -o size=1g,mode=755 tmpfs "$SB/run" || fail "cannot mount a layer"
    for tree in $SB_TREES; do
        [ -d "/$tree" ] || continue
        mkdir -p "$SB/run/$tree/upper" "$SB/run/$tree/work"
        mount -t overlay overlay \
            -o "lowerdir=/$tree,upperdir=$SB/run/$tree/upper,workdir=$SB/run/$tree/work" \
            "/$tree" || fail "cannot overlay /$tree"
    done
    SB_RECORDING=1
}

drill_layer_off()
{
    local tree trees=()
    for tree in $SB_TREES; do
        [ -d "$SB/run/$tree" ] && trees+=("/$tree")
    done
    # Lazily: a process the run left behind keeps its view, the next run gets a fresh one.
    umount -l "${trees[@]}" "$SB/run" || fail "cannot take the run's layer off"
    unset SB_RECORDING
}

# What lies below the installation directory (absolute paths) and the working directory cwd
# (paths starting with "./"), into the records files and sums of out.
drill_files()
{
    local cwd=$1 out=$2
    (cd "$cwd" && find "$DRILL_INSTALL_DIR" . -mindepth 1 -printf '%p\t%y\t%m\t%l\0') \
        >"$out/files" 2>/dev/null
    (cd "$cwd" && find "$DRILL_INSTALL_DIR" . -type f -print0 | xargs -0 -r sha256sum -z) \
        >"$out/sums" 2>/dev/null
}
