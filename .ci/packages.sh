# shellcheck shell=bash
# Sourced by the .ci scripts, so that each installs what it needs the same way: one apt-get call,
# and none at all when nothing is missing. The packages of what is looked for come from
# cmake/debian-packages.txt, the list CMake names them from when it leaves something out.

kaprel_package_list="$(cd "$(dirname "${BASH_SOURCE[0]}")/../cmake" && pwd)/debian-packages.txt"

# An install beside CI (a developer's apt-get, unattended-upgrades) holds the package manager's
# locks for a while; CI waits its turn for up to this long rather than fail at once with "Could
# not get lock". apt-get waits for dpkg's locks itself when told to (DPkg::Lock::Timeout), but
# silently, and not for the lists' lock of apt-get update, nor does dpkg wait at all: so the
# scripts look before each call, and say in one line when they wait.
kaprel_lock_wait_seconds=300
kaprel_package_locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock
  /var/cache/apt/archives/lock)

# package_lock_holder: the process that holds one of the package manager's locks, if any.
package_lock_holder() {
  local pid path lock
  while read -r pid path; do
    for lock in "${kaprel_package_locks[@]}"; do
      if [ "$path" = "$lock" ]; then
        echo "$pid"
        return
      fi
    done
  done < <(lslocks --noheadings --raw --output PID,PATH 2>/dev/null)
}

# wait_for_package_locks: returns once no process holds the package manager's locks, or fails
# when one still does after kaprel_lock_wait_seconds.
wait_for_package_locks() {
  local holder waited=0
  holder=$(package_lock_holder)
  [ -n "$holder" ] || return 0
  echo "Waiting up to ${kaprel_lock_wait_seconds} s for the package manager's lock, held by" \
    "process $holder ($(ps -o comm= -p "$holder" || echo "gone"))."
  while [ -n "$holder" ] && [ "$waited" -lt "$kaprel_lock_wait_seconds" ]; do
    sleep 1
    waited=$((waited + 1))
    holder=$(package_lock_holder)
  done
  if [ -n "$holder" ]; then
    echo "The package manager's lock is still held by process $holder after" \
      "${kaprel_lock_wait_seconds} s." >&2
    return 1
  fi
}

# apt_get_waiting <argument>...: apt-get, once the locks are free, waiting for dpkg's locks
# should another install take them in between.
apt_get_waiting() {
  wait_for_package_locks || return 1
  apt-get -o DPkg::Lock::Timeout="$kaprel_lock_wait_seconds" "$@"
}

# dpkg_waiting <argument>...: dpkg, once the locks are free.
dpkg_waiting() {
  wait_for_package_locks || return 1
  dpkg "$@"
}

# ensure_packages <need>...: installs the Debian packages of the needs that are missing. A need is
#   <program>          a program on the path (command -v), installed from its line in the list;
#   python:<module>, lib:<name>, src:<name>
#                      that line's packages, each checked with dpkg: the module must be in
#                      Debian's Python, which need not be the first python3 on the path;
#   dpkg:<package>     a package that no line names, checked with dpkg.
ensure_packages() {
  local need line name rest package
  local packages missing=()
  for need in "$@"; do
    if [[ $need == dpkg:* ]]; then
      dpkg -s "${need#dpkg:}" >/dev/null 2>&1 || missing+=("${need#dpkg:}")
      continue
    fi
    line=""
    while read -r name rest; do
      if [ "$name" = "$need" ]; then
        line=$rest
        break
      fi
    done <"$kaprel_package_list"
    if [ -z "$line" ]; then
      echo "cmake/debian-packages.txt has no line for $need" >&2
      return 1
    fi
    read -ra packages <<<"$line"
    if [[ $need == *:* ]]; then
      for package in "${packages[@]}"; do
        dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
      done
    else
      command -v "$need" >/dev/null || missing+=("${packages[@]}")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    apt_get_waiting update -qq || return 1
    DEBIAN_FRONTEND=noninteractive apt_get_waiting install -y -qq --no-install-recommends \
      "${missing[@]}" || return 1
  fi
}
