#!/bin/bash
# One shard of a kestu-encode batch per array task. Submit with the array size
# equal to the number of shards; arguments go to kestu-encode (settings, PATHs):
#
#   sbatch --array=0-7 scripts/cluster/slurm-array.sbatch --crf 24 /mnt/nas/videos
#
#SBATCH --job-name=kestu-encode
#SBATCH --cpus-per-task=4
#SBATCH --mem=4G
#SBATCH --time=12:00:00
#SBATCH --output=kestu-%A-%a.log
# Asks for SIGTERM to the batch shell (kestu-encode, by the exec below) a
# minute before the time limit, so that the running encode
# is stopped cleanly (no partial output) instead of being killed mid-file.
#SBATCH --signal=B:TERM@60
set -euo pipefail

if [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "Submit this script as a job array: sbatch --array=0-N $0 PATH..." >&2
  exit 2
fi
if [ "$#" -eq 0 ]; then
  echo "Give the PATHs to encode (and any settings) after the script's name." >&2
  exit 2
fi

# kestu-encode from the PATH, or the one given in KESTU_ENCODE.
KESTU_ENCODE="${KESTU_ENCODE:-kestu-encode}"
SHARDS="${SLURM_ARRAY_TASK_COUNT:?this Slurm does not set SLURM_ARRAY_TASK_COUNT; set it by hand}"
SHARD=$((SLURM_ARRAY_TASK_ID + 1))
SUMMARY="kestu-${SLURM_ARRAY_JOB_ID:-job}-${SLURM_ARRAY_TASK_ID}.json"

echo "Shard ${SHARD}/${SHARDS} on $(hostname)"
# exec, so that Slurm's SIGTERM reaches kestu-encode itself.
exec "$KESTU_ENCODE" --shard "${SHARD}/${SHARDS}" --json "$SUMMARY" "$@"
