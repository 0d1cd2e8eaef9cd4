# shellcheck shell=bash
# What scripts/bench and scripts/bench-scaling share: sourced, never run. The
# script sets `root` (the repository) and `build` (its Release tree) first.
# Every process started through these helpers ends with the script (see
# cleanup), and the work folder is removed.

bench_name=$(basename "$0")
as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)

# bench_prepare [PACKAGE...]: installs those Debian packages that are
# missing, then what the build needs (scripts/setup).
# shellcheck disable=SC2120  # scripts/bench-scaling needs no peers
bench_prepare() {
    local package status missing=()
    for package in "$@"; do
        status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
        [[ "$status" == "install ok installed" ]] || missing+=("$package")
    done
    if [[ ${#missing[@]} -gt 0 ]]; then
        echo "Installing: ${missing[*]}"
        "${as_root[@]}" apt-get update -qq
        DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
    "$root/scripts/setup"
}

# bench_work: the work folder ($work) and the lists of processes that
# cleanup ends: pids (process group leaders), agent_pids (ended with Ctrl+C,
# first) and client_pids (ended with SIGTERM after the agents).
bench_work() {
    work=$(mktemp -d)
    pids=()
    agent_pids=()
    client_pids=()
    trap cleanup EXIT
    trap 'exit 130' INT TERM
}

# stop_agents PID...: Ctrl+C to each agent; one that has not stopped within
# 10 s is not waited for longer.
stop_agents() {
    local pid i
    for pid in "$@"; do kill -INT "$pid" 2>/dev/null || true; done
    for pid in "$@"; do
        for ((i = 0; i < 100; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}

cleanup() {
    trap - EXIT INT TERM
    local pid
    # Agents first, so that they stop their tunnels while the relays listen;
    # then the clients (ssh, loads), whose sessions end servers' children.
    stop_agents "${agent_pids[@]}"
    for pid in "${client_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${client_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    # The others lead process groups of their own: socat's and sshd's
    # children end with them.
    for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}

die() {
    echo "$bench_name: $*" >&2
    local log
    for log in "$work"/*.log "$work"/*/*.log; do
        [[ -s "$log" ]] && { echo "--- ${log#"$work"/}" >&2; tail -n 15 "$log" >&2; }
    done
    exit 1
}

# bench_build TARGET...: those targets of the Release tree, configured the
# first time; $bin is where the bench programs are.
bench_build() {
    # shellcheck source=scripts/build-lib.sh
    source "$root/scripts/build-lib.sh"
    if [[ ! -f "$build/CMakeCache.txt" ]]; then
        configure_tree "$build" -DCMAKE_BUILD_TYPE=Release -DLUMENRIFT_DEV_OVERRIDES=ON \
            -DLUMENRIFT_BUILD_TESTS=OFF -DLUMENRIFT_BUILD_BENCH=ON || die "configuring $build failed"
    fi
    # On standard error: standard output is the results.
    build_targets "$build" "the agent, the devstack and the benchmark programs" "$@" >&2 || die "the build failed"
    bin="$build/bench"
}

# first_line FILE PATTERN SECONDS: the first line of FILE matching PATTERN.
first_line() {
    local i
    for ((i = 0; i < $3 * 10; i++)); do
        grep -m1 -E "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

start() {  # start LOG COMMAND...: a background process group ended by cleanup
    local log=$1
    shift
    setsid "$@" >"$log" 2>&1 &
    pids+=($!)
}

# stop_started PID: SIGTERM to a process `start` started, waiting for it to
# end; cleanup forgets it, as its number may be another process's later.
stop_started() {
    local pid kept=()
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    for pid in "${pids[@]}"; do [[ $pid == "$1" ]] || kept+=("$pid"); done
    pids=("${kept[@]}")
}

# printed_port LOG WHAT: the port a server started with `start` printed as
# its first "port N" line.
printed_port() {
    local line
    line=$(first_line "$1" '^port ' 10) || die "the $2 did not start"
    echo "${line#port }"
}

resident_mib() {  # resident_mib PID VmRSS|VmHWM
    awk -v key="$2:" '$1 == key { printf "%.2f", $2 / 1024 }' "/proc/$1/status"
}

cpu_seconds() {  # cpu_seconds PID: user + system time used so far
    awk -v tick="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.3f", ($12 + $13) / tick }' "/proc/$1/stat"
}

# context_switches PID: voluntary + nonvoluntary switches of the threads
# the process has now; one that ends in between is left out.
context_switches() {
    { cat "/proc/$1"/task/*/status 2>/dev/null || true; } |
        awk '$1 == "voluntary_ctxt_switches:" || $1 == "nonvoluntary_ctxt_switches:" { n += $2 } END { print n + 0 }'
}

load_average() { cut -d' ' -f1-3 /proc/loadavg; }

# json_field JSON NAME: a member of a JSON object, a text as it is and
# anything else as JSON.
json_field() {
    python3 -c 'import json,sys; v=json.loads(sys.argv[1])[sys.argv[2]]; print(v if isinstance(v,str) else json.dumps(v))' "$1" "$2"
}

json_text() {  # json_text TEXT: TEXT as a JSON string, null when empty
    python3 -c 'import json,sys; print(json.dumps(sys.argv[1]) if sys.argv[1] else "null")' "$1"
}

# --- the tunnel: the agent linked to a devstack, tunnels made on its website -----

# What runs the devstack (and the requests to it) and what runs the agent:
# nothing, or e.g. (ip netns exec NAME) where the two live in network
# namespaces of their own.
devstack_side=()
agent_side=()

# admin SERVICE CAFILE PATH [BODY]: one request to the devstack's admin interface.
admin() {
    "${devstack_side[@]}" python3 - "$@" <<'PY'
import ssl, sys, urllib.request
service, cafile, path = sys.argv[1:4]
body = sys.argv[4] if len(sys.argv) > 4 else ""
context = ssl.create_default_context(cafile=cafile) if cafile else None
request = urllib.request.Request(service + path, data=body.encode() if body else None,
                                 headers={"Content-Type": "application/json"})
print(urllib.request.urlopen(request, timeout=10, context=context).read().decode())
PY
}

tunnel_json() {  # tunnel_json ID NAME TYPE PORT
    printf '{"id":%s,"name":"%s","type":"%s","localIp":"127.0.0.1","localPort":%s,"region":"eu","enabled":true}' "$@"
}

# link_agent DIR ws|wss [DEVSTACK_OPTION...]: a devstack (with wss, behind
# TLS with a CA of its own) and an agent linked to it, their files in DIR.
# Sets relay_pid, agent_pid, and devstack_url, devstack_ca and agent_key for
# set_tunnels.
link_agent() {
    local dir=$1 scheme=$2 tls=() addresses
    shift 2
    mkdir -p "$dir"
    devstack_ca=""
    if [[ $scheme == wss ]]; then
        tls=(--tls "$dir/tls")
        devstack_ca="$dir/tls/ca.pem"
    fi
    setsid "${devstack_side[@]}" "$build/devstack/lumenrift-devstack" --auto-approve "${tls[@]}" "$@" \
        >"$dir/devstack.out" 2>"$dir/devstack.log" &
    pids+=($!)
    relay_pid=$!
    addresses=$(first_line "$dir/devstack.out" '^\{' 10) || die "the $scheme devstack did not start"
    devstack_url=$(json_field "$addresses" service)
    {
        echo "LUMENRIFT_SERVICE_URL=$devstack_url"
        echo "LUMENRIFT_WEBSITE_HOST=$(json_field "$addresses" website)"
        echo "LUMENRIFT_REGIONS=$(json_field "$addresses" regions)"
        if [[ -n $devstack_ca ]]; then echo "LUMENRIFT_CA_FILE=$devstack_ca"; fi
    } >"$dir/agent.env"
    run_agent "$dir"
    agent_key=$(admin "$devstack_url" "$devstack_ca" /dev/agents | python3 -c 'import json,sys; print(json.load(sys.stdin)["agents"][0]["key"])')
}

# run_agent DIR: `lumenrift-agent run` with the settings and the data folder
# of DIR (linking the first time); sets agent_pid. Its output, agent.out,
# starts anew.
run_agent() {
    local dir=$1 settings
    mapfile -t settings <"$dir/agent.env"
    "${agent_side[@]}" env "${settings[@]}" LUMENRIFT_OPEN_URL=true XDG_DATA_HOME="$dir/share" XDG_CONFIG_HOME="$dir/config" \
        "$build/src/lumenrift-agent" --data "$dir/data" run >"$dir/agent.out" 2>&1 &
    agent_pids+=($!)
    agent_pid=$!
    first_line "$dir/agent.out" 'Press Ctrl\+C to stop' 30 >/dev/null || die "the agent of $(basename "$dir") did not start"
}

# set_tunnels TUNNEL_JSON...: the website's tunnel list of the agent that
# link_agent linked last, served at its next sync.
set_tunnels() {
    local IFS=,
    admin "$devstack_url" "$devstack_ca" /dev/agents/tunnels "{\"key\":\"$agent_key\",\"tunnels\":[$*]}" >/dev/null
}

# online_port DIR NAME: the public port of the last "Online at" line of that tunnel.
online_port() {
    local line i
    for ((i = 0; i < 300; i++)); do
        if line=$(grep -F "[$2] Online at " "$1/agent.out" 2>/dev/null | tail -n1) && [[ -n $line ]]; then
            echo "${line##*:}"
            return 0
        fi
        sleep 0.1
    done
    die "the tunnel $2 of $(basename "$1") did not come online"
}
