#!/bin/bash
# Array tasks working through one manifest: each task takes the next item that
# no other process has claimed, until none is left, so any array works (ranges,
# lists, steps, % throttles), and a requeued, repeated or overlapping task
# takes only what is left. Make the manifest once, on a shared file system:
#
#   kestu-encode --write-manifest /mnt/nas/batch.jsonl --dest /mnt/nas/converted /mnt/nas/videos
#   sbatch --array=0-31%8 scripts/cluster/slurm-array.sbatch /mnt/nas/batch.jsonl
#
# Arguments after the manifest go to kestu-encode (--threads, --max-retries,
# --lease). Each task writes its JSON summary into KESTU_SUMMARY_DIR (default:
# the folder it was submitted from), one file per job, task and restart.
#
# One CPU and 1 GB fit the smallest node; ask for more with sbatch's own
# options (--cpus-per-task=4 --mem=4G): the encode uses as many threads as the
# task may run on. 4K sources with x265 want about 3 GB.
#
#SBATCH --job-name=kestu-encode
#SBATCH --cpus-per-task=1
#SBATCH --mem=1G
#SBATCH --time=12:00:00
#SBATCH --output=kestu-%A-%a.log
#SBATCH --open-mode=append
#SBATCH --requeue
# SIGTERM to the batch shell (kestu-encode, by the exec below) a minute before
# the time limit: the running encode is stopped cleanly, its claim let go, and
# the item left for another task.
#SBATCH --signal=B:TERM@60
set -euo pipefail

if [ "$#" -lt 1 ] || [ ! -f "$1" ]; then
  echo "Give the manifest (kestu-encode --write-manifest FILE PATH...) as the first argument." >&2
  exit 2
fi
MANIFEST="$1"
shift

# kestu-encode from the PATH, or the one given in KESTU_ENCODE.
KESTU_ENCODE="${KESTU_ENCODE:-kestu-encode}"
JOB="${SLURM_ARRAY_JOB_ID:-${SLURM_JOB_ID:-local}}"
TASK="${SLURM_ARRAY_TASK_ID:-0}"
RESTART="${SLURM_RESTART_COUNT:-0}"
SUMMARY="${KESTU_SUMMARY_DIR:-${SLURM_SUBMIT_DIR:-.}}/kestu-${JOB}-${TASK}-${RESTART}.json"

echo "$(date -Is) job ${JOB} task ${TASK} (restart ${RESTART}) on $(hostname), $(nproc) CPU(s)"
# exec, so that Slurm's signals reach kestu-encode itself and its exit status
# is the task's: 0 done, 1 an item failed, 2 usage, 3 could not run, 130
# stopped by a signal.
exec "$KESTU_ENCODE" --manifest "$MANIFEST" --json "$SUMMARY" "$@"
