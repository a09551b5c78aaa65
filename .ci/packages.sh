# shellcheck shell=bash
# Sourced by the .ci scripts, so that each installs what it needs the same way: one apt-get call,
# and none at all when nothing is missing. The packages of what is looked for come from
# cmake/debian-packages.txt, the list CMake names them from when it leaves something out.

kaprel_package_list="$(cd "$(dirname "${BASH_SOURCE[0]}")/../cmake" && pwd)/debian-packages.txt"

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
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}
