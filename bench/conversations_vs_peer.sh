#!/usr/bin/env bash
# `quorral conversations --json` next to a peer command that lists the same Claude Code
# sessions, side by side in one hyperfine run on the tree conversations_bench generates:
#   bench/conversations_vs_peer.sh [BUILD_DIR] PEER_COMMAND [RUNS]
# e.g. bench/conversations_vs_peer.sh build "/tmp/peer/node_modules/.bin/ccusage session --json" 10
# Cold removes the summary cache before every run (the save is part of the run); warm
# keeps it. Prints hyperfine's tables and the ratios ours / peer.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
peer=${2:?the peer command, e.g. "…/ccusage session --json"}
runs=${3:-10}
tree=${QUORRAL_BENCH_HOME:-/tmp/quorral-conversations-bench-home}
[ -f "$tree/.generated" ] || "$build/bench/conversations_bench" --home "$tree" --megabytes 1024 --phase cold >/dev/null
cache=$tree/.cache/Quorral/lite-cache-v1.json
ours="env HOME=$tree XDG_CACHE_HOME=$tree/.cache $build/src/cli/quorral conversations --json"
theirs="env HOME=$tree CLAUDE_CONFIG_DIR=$tree/.claude $peer"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The same sessions on both sides: every Claude Code log is one conversation for each.
ours_count=$($ours | jq '[.[] | select(.source == "claudeCode")] | length')
peer_count=$($theirs | jq '.session | length')
echo "Claude Code sessions: ours $ours_count, peer $peer_count"

# Written-back pages of the previous cold run's cache are flushed before the next starts,
# so that no run pays for another's writeback.
hyperfine -N --runs "$runs" --warmup 1 --export-json "$work/cold.json" \
  --prepare "sh -c 'rm -f $cache; sync'" -n "ours cold" "$ours" \
  --prepare "sync" -n "peer" "$theirs"
$ours >/dev/null # leaves the cache for the warm runs
hyperfine -N --runs "$runs" --warmup 1 --export-json "$work/warm.json" \
  -n "ours warm" "$ours" -n "peer" "$theirs"

ratio() { jq -r '"\(.results[0].command) / \(.results[1].command): mean \(.results[0].mean / .results[1].mean * 100 | round / 100)x, median \(.results[0].median / .results[1].median * 100 | round / 100)x"' "$1"; }
ratio "$work/cold.json"
ratio "$work/warm.json"
