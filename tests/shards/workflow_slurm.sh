#!/usr/bin/env bash
# The Snakemake workflow with its SLURM profile, submitted to a one-node
# cluster this test starts for itself: munged, slurmctld and slurmd from
# Debian, configured in a temporary directory, every address the loopback
# one, munge authentication with a fresh key. The merged output is compared
# with the plain run byte for byte. The daemons are stopped however the test
# ends, by the process ids it started them with, and the jobs of the private
# cluster cancelled first. Needs root (slurmd runs jobs as their user).
# Usage: workflow_slurm.sh TALVO ROOT
set -euo pipefail
TALVO=$1
ROOT=$2
source "$ROOT/tests/shards/workflow_common.sh"
need snakemake munged munge slurmctld slurmd sbatch sinfo scancel python3
[ "$(id -u)" -eq 0 ] || skip "a one-node SLURM cluster needs root"

cluster=$scratch/cluster
mkdir -p "$cluster/state" "$cluster/spool" "$cluster/log" "$cluster/munge"
# munged wants its socket's directories open for all to traverse.
chmod 755 "$scratch" "$cluster" "$cluster/munge"
dd if=/dev/urandom of="$cluster/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$cluster/munge/munge.key"

# Stops one daemon by its pid: TERM, then KILL after 20 s.
stop_pid() {
  local pid=$1
  kill -TERM "$pid" 2> /dev/null || return 0
  for _ in $(seq 1 40); do
    kill -0 "$pid" 2> /dev/null || return 0
    sleep 0.5
  done
  kill -KILL "$pid" 2> /dev/null || true
}
# On failure, what the daemons said.
show_logs() {
  [ "${passed:-0}" = 1 ] && return 0
  for f in "$cluster"/log/* "$cluster"/munge/*.out "$scratch"/.snakemake/slurm-*.out; do
    [ -f "$f" ] && { echo "---- $f"; tail -n 30 "$f"; }
  done
  return 0
}
cleanups+=("show_logs")

munged -F --key-file="$cluster/munge/munge.key" --socket="$cluster/munge/socket" \
  --pid-file="$cluster/munge/munged.pid" --seed-file="$cluster/munge/seed" \
  --log-file="$cluster/munge/munged.log" > "$cluster/munge/munged.out" 2>&1 &
munged_pid=$!
cleanups+=("stop_pid $munged_pid")
for _ in $(seq 1 40); do [ -S "$cluster/munge/socket" ] && break; sleep 0.5; done
munge --socket="$cluster/munge/socket" -n | unmunge --socket="$cluster/munge/socket" > /dev/null

# Two free ports on the loopback address.
read -r ctld_port node_port < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*(x.getsockname()[1] for x in s))')
host=$(hostname -s)
cat > "$cluster/slurm.conf" << CONF
ClusterName=talvotest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$node_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$cluster/munge/socket
CredType=cred/munge
StateSaveLocation=$cluster/state
SlurmdSpoolDir=$cluster/spool
SlurmctldPidFile=$cluster/slurmctld.pid
SlurmdPidFile=$cluster/slurmd.pid
SlurmctldLogFile=$cluster/log/slurmctld.log
SlurmdLogFile=$cluster/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
ReturnToService=2
NodeName=talvo-node NodeHostname=$host NodeAddr=127.0.0.1 CPUs=2 RealMemory=1000 State=UNKNOWN
PartitionName=talvo Nodes=talvo-node Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$cluster/slurm.conf

slurmctld -D -f "$SLURM_CONF" > "$cluster/log/slurmctld.out" 2>&1 &
ctld_pid=$!
cleanups+=("stop_pid $ctld_pid")
slurmd -D -N talvo-node -f "$SLURM_CONF" > "$cluster/log/slurmd.out" 2>&1 &
slurmd_pid=$!
cleanups+=("stop_pid $slurmd_pid")
# Jobs of this private cluster only (SLURM_CONF names it), before its daemons go.
cleanups+=("scancel --quiet --user=$(id -un) 2> /dev/null")

ready=0
for _ in $(seq 1 120); do
  if sinfo --noheader --nodes=talvo-node --format=%t 2> /dev/null | grep -qx idle; then
    ready=1
    break
  fi
  sleep 0.5
done
[ "$ready" = 1 ] || { echo "FAIL: the node did not become idle within 60 s"; sinfo || true; exit 1; }

write_config
plain_run
start=$(date +%s)
timeout 900 snakemake --snakefile "$ROOT/workflow/Snakefile" --configfile "$scratch/config.yaml" \
  --profile "$ROOT/workflow/profiles/slurm" --directory "$scratch" \
  > "$scratch/snakemake.log" 2>&1 || { echo "FAIL: snakemake"; cat "$scratch/snakemake.log"; exit 1; }
submitted=$(grep -c "Submitted job" "$scratch/snakemake.log" || true)
[ "$submitted" -eq 4 ] || { echo "FAIL: $submitted jobs submitted, not 4"; cat "$scratch/snakemake.log"; exit 1; }
compare_with_plain
echo "workflow through SLURM: $submitted jobs, $(($(date +%s) - start)) s"
passed=1
