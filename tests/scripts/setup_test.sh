#!/usr/bin/env bash
# scripts/setup run on a scratch copy of the tree against stand-ins for apt-get, dpkg-query, npm
# and sleep, first on PATH: one package missing, the package manager's lock held by another for
# the first try of each apt-get call. Setup waits and tries again, and gives up at once on any
# other failure. The stand-ins only record their calls, so nothing is installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$scratch/tree/scripts" "$scratch/tree/web" "$scratch/bin"
cp "$root/scripts/setup" "$scratch/tree/scripts/setup"
echo '{"lockfileVersion": 3}' > "$scratch/tree/web/package-lock.json"
calls="$scratch/calls"
export STAND_IN_CALLS="$calls" STAND_IN_STATE="$scratch/state"
mkdir "$STAND_IN_STATE"

# Every package is installed but cmake.
cat > "$scratch/bin/dpkg-query" <<'STAND_IN'
#!/usr/bin/env bash
package=${!#}
[ "$package" = cmake ] && exit 1
printf 'install ok installed'
STAND_IN
# Each apt-get call meets the lock of another package manager on its first try, then succeeds;
# in "failing" mode it fails for another reason.
cat > "$scratch/bin/apt-get" <<'STAND_IN'
#!/usr/bin/env bash
echo "apt-get $*" >> "$STAND_IN_CALLS"
verb=$3
if [ -e "$STAND_IN_STATE/failing" ]; then
  echo "E: Unable to locate package cmake" >&2
  exit 100
fi
if [ ! -e "$STAND_IN_STATE/$verb" ]; then
  touch "$STAND_IN_STATE/$verb"
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
  exit 100
fi
echo "apt-get $verb done"
STAND_IN
cat > "$scratch/bin/npm" <<'STAND_IN'
#!/usr/bin/env bash
echo "npm $* in $(basename "$PWD")" >> "$STAND_IN_CALLS"
mkdir -p node_modules
STAND_IN
# The wait is recorded, not waited.
cat > "$scratch/bin/sleep" <<'STAND_IN'
#!/usr/bin/env bash
echo "sleep $*" >> "$STAND_IN_CALLS"
STAND_IN
chmod +x "$scratch/bin/"*
export PATH="$scratch/bin:$PATH"

# The lock held: each call is tried again after a wait, and setup ends well.
"$scratch/tree/scripts/setup" > "$scratch/out" 2>&1 || fail "setup failed: $(cat "$scratch/out")"
expected="apt-get -o DPkg::Lock::Timeout=1800 update
sleep 10
apt-get -o DPkg::Lock::Timeout=1800 update
apt-get -o DPkg::Lock::Timeout=1800 install -y --no-install-recommends cmake
sleep 10
apt-get -o DPkg::Lock::Timeout=1800 install -y --no-install-recommends cmake
npm ci --no-audit --no-fund --loglevel=error in web"
[ "$(cat "$calls")" = "$expected" ] || fail "the calls were:
$(cat "$calls")"
grep -q 'another package manager is at work; apt-get update tries again in 10 s' "$scratch/out" ||
  fail "setup does not say why it waits: $(cat "$scratch/out")"
cmp -s "$scratch/tree/web/package-lock.json" "$scratch/tree/web/node_modules/.installed-from-lock" ||
  fail "the lock file the modules came from is not kept"

# Another failure ends setup at once with it, without a wait.
: > "$calls"
touch "$STAND_IN_STATE/failing"
if "$scratch/tree/scripts/setup" > "$scratch/out" 2>&1; then fail "setup passed over a failure"; fi
[ "$(cat "$calls")" = "apt-get -o DPkg::Lock::Timeout=1800 update" ] ||
  fail "after another failure the calls were:
$(cat "$calls")"
echo "setup waits for a held lock, and stops at any other failure"
