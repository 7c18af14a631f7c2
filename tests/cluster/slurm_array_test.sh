#!/bin/bash
# A real single-node Slurm (munge, slurmctld, slurmd from the system's
# packages, started here and stopped by process id) runs the array script
# over a manifest: two overlapping submissions of the same array, one task
# requeued while it encodes, and a file added after the listing. Every item
# must be encoded exactly once, complete, with nothing temporary left.
#
# Usage: slurm_array_test.sh KESTU_ENCODE SBATCH_SCRIPT
# Exit 77 (skipped) with one line when Slurm cannot run here.
set -uo pipefail

KESTU_ENCODE="$(realpath "$1")"
SBATCH_SCRIPT="$(realpath "$2")"
WORK="$(mktemp -d /tmp/kestu-slurm.XXXXXX)"
chmod 755 "$WORK"

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*"
  for log in "$WORK"/log/*.log "$WORK"/jobs/*.log; do
    [ -f "$log" ] && { echo "--- $log"; tail -n 30 "$log"; }
  done
  exit 1
}

PIDS=()
cleanup() {
  if [ -n "${SLURM_CONF:-}" ] && command -v scancel >/dev/null; then
    scancel --quiet --user=root >/dev/null 2>&1 || true
  fi
  for pid_file in "$WORK/slurmd.pid" "$WORK/slurmctld.pid" "$WORK/munged.pid"; do
    if [ -f "$pid_file" ]; then
      kill "$(cat "$pid_file")" 2>/dev/null || true
    fi
  done
  sleep 0.5
  for pid_file in "$WORK/slurmd.pid" "$WORK/slurmctld.pid" "$WORK/munged.pid"; do
    if [ -f "$pid_file" ]; then
      kill -9 "$(cat "$pid_file")" 2>/dev/null || true
    fi
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

for tool in munged mungekey slurmctld slurmd sbatch squeue scontrol; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup installs slurm-wlm and munge)"
done
[ "$(id -u)" -eq 0 ] || skip "slurmd needs root here"

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  while ! "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}

mkdir -p "$WORK"/{state,spool,log,jobs,media/in/x,media/in/y}
mungekey --create --keyfile="$WORK/munge.key" >/dev/null 2>&1 || skip "mungekey cannot make a key"
chmod 600 "$WORK/munge.key"
munged --force --socket="$WORK/munge.sock" --key-file="$WORK/munge.key" \
  --log-file="$WORK/log/munged.log" --pid-file="$WORK/munged.pid" \
  --seed-file="$WORK/munged.seed" >/dev/null 2>&1 || skip "munged does not start: $(tail -n 1 "$WORK/log/munged.log" 2>/dev/null)"

HOST="$(hostname -s)"
PORT=$((20000 + ($$ % 20000)))
MEMORY=$(($(awk '/MemTotal/ {print int($2 / 1024)}' /proc/meminfo) / 2))
CPUS="$(nproc)"
cat > "$WORK/slurm.conf" <<CONF
ClusterName=kestu
SlurmctldHost=$HOST
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$WORK/munge.sock
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$PORT
SlurmdPort=$((PORT + 1))
StateSaveLocation=$WORK/state
SlurmdSpoolDir=$WORK/spool
SlurmctldPidFile=$WORK/slurmctld.pid
SlurmdPidFile=$WORK/slurmd.pid
SlurmctldLogFile=$WORK/log/slurmctld.log
SlurmdLogFile=$WORK/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/affinity
SchedulerType=sched/backfill
SchedulerParameters=sched_interval=1
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU_Memory
ReturnToService=2
MpiDefault=none
KillWait=10
JobCompType=jobcomp/filetxt
JobCompLoc=$WORK/jobcomp.txt
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
NodeName=$HOST CPUs=$CPUS RealMemory=$MEMORY State=UNKNOWN
PartitionName=debug Nodes=$HOST Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$WORK/slurm.conf"
slurmctld -c >/dev/null 2>&1 || skip "slurmctld does not start"
slurmd >/dev/null 2>&1 || skip "slurmd does not start"
wait_for 30 bash -c "sinfo -h -o %t | grep -qx idle" ||
  skip "the Slurm node does not come up: $(tail -n 1 "$WORK/log/slurmd.log" 2>/dev/null)"
# A job that does nothing must run before anything is asked of Slurm here.
PROBE=$(sbatch --parsable --chdir="$WORK/jobs" --output="$WORK/jobs/probe.log" --wrap true 2>&1) ||
  skip "Slurm takes no job here: $PROBE"
wait_for 60 grep -q "JobId=$PROBE " "$WORK/jobcomp.txt" ||
  skip "Slurm runs no job here: $(squeue -h -j "$PROBE" -o '%T %r' 2>/dev/null)"
grep -q "JobId=$PROBE .*JobState=COMPLETED" "$WORK/jobcomp.txt" 2>/dev/null ||
  skip "a job that does nothing did not complete here: $(grep "JobId=$PROBE " "$WORK/jobcomp.txt" 2>/dev/null | grep -o 'JobState=[A-Z_]*')"
echo "Slurm is up on $HOST with $CPUS CPU(s)"

# The media: short clips in two folders, one name in both, one longer clip.
MEDIA="$WORK/media"
clip() {
  ffmpeg -v error -f lavfi -i "testsrc=size=320x240:rate=25" -f lavfi -i "sine=frequency=440" \
    -t "$2" -c:v libx264 -preset ultrafast -c:a aac -shortest "$1" || fail "cannot make $1"
}
clip "$MEDIA/in/x/a.mp4" 2
clip "$MEDIA/in/y/a.mp4" 2
clip "$MEDIA/in/x/b.mp4" 2
clip "$MEDIA/in/y/c.mp4" 2
clip "$MEDIA/in/d.mp4" 2
clip "$MEDIA/in/long.mp4" 12
"$KESTU_ENCODE" --write-manifest "$WORK/batch.jsonl" --dest "$MEDIA/out" --speed medium \
  "$MEDIA/in" 2>"$WORK/log/manifest.log" || fail "the manifest was not written"
ITEMS=$(($(wc -l < "$WORK/batch.jsonl") - 1))
[ "$ITEMS" -eq 6 ] || fail "the manifest lists $ITEMS items, not 6"
# Not in the listing, so not in the batch.
clip "$MEDIA/in/late.mp4" 1

submit() {
  sbatch --parsable --chdir="$WORK/jobs" --output="$WORK/jobs/kestu-%A-%a.log" "$@" \
    --export=ALL,KESTU_ENCODE="$KESTU_ENCODE",KESTU_SUMMARY_DIR="$WORK/jobs" \
    "$SBATCH_SCRIPT" "$WORK/batch.jsonl"
}
FIRST=$(submit --array=0-3) || fail "sbatch refused the array"
SECOND=$(submit --array=1,3%1) || fail "sbatch refused the second array"
echo "Submitted $FIRST (0-3) and $SECOND (1,3%1)"

# A task in the middle of an encode is requeued: its claim names its job and
# task.
requeued=""
end=$((SECONDS + 120))
while [ -z "$requeued" ] && [ $SECONDS -lt $end ]; do
  for claim in $(find "$MEDIA/out" -name '*.kestu-claim' 2>/dev/null); do
    # A claim may end between the listing and the read.
    job=$(sed -n 's/.*"job":"\([0-9]*\)".*/\1/p' "$claim" 2>/dev/null)
    task=$(sed -n 's/.*"task":"\([0-9]*\)".*/\1/p' "$claim" 2>/dev/null)
    if [ -n "$job" ] && [ -n "$task" ] && ls "$MEDIA/out" | grep -q . &&
      find "$(dirname "$claim")" -name '.*kestu-partial*' | grep -q .; then
      scontrol requeue "${job}_${task}" && requeued="${job}_${task}" && break
    fi
  done
  sleep 0.2
done
[ -n "$requeued" ] || fail "no task was seen encoding"
echo "Requeued $requeued while it encoded"
# Slurm holds a requeued task back for a while; it may start at once here.
sleep 1
scontrol update JobId="$requeued" StartTime=now >/dev/null 2>&1 || true

wait_for 300 bash -c "[ -z \"\$(squeue -h)\" ]" || fail "the jobs did not end: $(squeue)"
echo "All tasks ended after $SECONDS s"

# Every item once: one output each, complete and decoding cleanly.
status=0
for pair in "x/a.mp4:2" "y/a.mp4:2" "x/b.mp4:2" "y/c.mp4:2" "d.mp4:2" "long.mp4:12"; do
  name="${pair%%:*}"
  length="${pair##*:}"
  out="$MEDIA/out/$name"
  [ -f "$out" ] || { echo "missing output $name"; status=1; continue; }
  errors=$(ffmpeg -v error -i "$out" -f null - 2>&1)
  [ -z "$errors" ] || { echo "$name does not decode cleanly: $errors"; status=1; }
  got=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out")
  awk -v got="$got" -v want="$length" 'BEGIN { exit !(got > want - 0.2 && got < want + 0.2) }' ||
    { echo "$name lasts $got s, not $length s"; status=1; }
  codec=$(ffprobe -v error -select_streams v -show_entries stream=codec_name -of csv=p=0 "$out")
  [ "$codec" = "hevc" ] || { echo "$name is $codec, not hevc"; status=1; }
done
[ ! -e "$MEDIA/out/late.mp4" ] || { echo "late.mp4 was not in the manifest but was encoded"; status=1; }
leftovers=$(find "$MEDIA" -name '*.kestu-claim*' -o -name '.*kestu-partial*')
[ -z "$leftovers" ] || { echo "left behind: $leftovers"; status=1; }
count=$(find "$MEDIA/out" -type f | wc -l)
[ "$count" -eq 6 ] || { echo "$count files in out, not 6: $(find "$MEDIA/out" -type f)"; status=1; }

# Each item reported done exactly once over all the tasks' summaries.
done_counts=$(cat "$WORK"/jobs/kestu-*.json | python3 -c '
import json, sys, collections
text = sys.stdin.read()
decoder, at, counts = json.JSONDecoder(), 0, collections.Counter()
while at < len(text):
    while at < len(text) and text[at].isspace():
        at += 1
    if at >= len(text):
        break
    summary, at = decoder.raw_decode(text, at)
    for item in summary["items"]:
        if item["status"] == "done":
            counts[item["source"]] += 1
print(len(counts), max(counts.values()) if counts else 0)
')
[ "$done_counts" = "6 1" ] || { echo "done per item over all summaries: $done_counts (want 6 items once each)"; status=1; }
# The requeued task ran again under the same task id.
ls "$WORK"/jobs/kestu-"${requeued%_*}"-"${requeued#*_}"-1.json >/dev/null 2>&1 ||
  { echo "the requeued task left no second summary"; status=1; }
pgrep -f "$MEDIA" >/dev/null && { echo "processes still running on the media"; status=1; }

[ $status -eq 0 ] || fail "see above"
echo "PASSED: 6 items encoded once each by $(ls "$WORK"/jobs/kestu-*.json | wc -l) task runs"
