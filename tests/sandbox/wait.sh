# The one way a sandbox user waits: for a condition it can observe, with a limit, never for a
# stretch of time. Sourced by sandbox.sh and by the gate scripts of lib_drills.sh.
#   sb_wait_until COMMAND [ARGS...]   runs COMMAND every 50 ms until it succeeds; returns 1 when
#                                     it has not after SB_WAIT_LIMIT seconds (default 60), so
#                                     that a broken run fails its case instead of hanging it

sb_wait_until()
{
    local deadline=$((SECONDS + ${SB_WAIT_LIMIT:-60}))
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.05
    done
}
