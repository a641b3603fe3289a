#!/usr/bin/env bash
# The install step: writes what an installation of the recorder provides.
#
#   bash scripts/install.sh INSTALL_FOLDER [BUILD_FOLDER]
#
# INSTALL_FOLDER  the install folder (made when missing; an absolute path is
#                 recorded, a relative one is taken from the current folder).
# BUILD_FOLDER    a build tree of this repository (default build-release); its
#                 programs are linked into the install folder, where they start
#                 each other: the recorder Sentry, its helpers WatchDog and
#                 Medic, the search program Sifter, the export program
#                 Clipper, the backup program Backup, the settings viewer
#                 Tabula, the log analyser Annalist, the watermark viewer
#                 Sigilview and the web viewer's host LookoutHost.
#
# The registry file written is $SENTRY_REGISTRY when set, else
# INSTALL_FOLDER/registry.ini; the programs read the installation from
# $SENTRY_REGISTRY (else ~/.config/sentry/registry.ini), so export it for them:
#
#   export SENTRY_REGISTRY=$PWD/sentry-data/registry.ini
#   bash scripts/install.sh sentry-data build-release
#
# What it writes, each only when it does not exist yet (running it again
# changes nothing that exists; a program link that no longer leads anywhere is
# made again):
# - registry, HKEY_CURRENT_USER\SOFTWARE\Overseer\Sentry\Setup: "InstallPath"
#   (the install folder with a final '/'), the initial accounts
#   "InitialAdminID"/"InitialAdminPassword" morel/morel and
#   "InitialUserID"/"InitialUserPassword" tansy/tansy, "AllowPowerControl" 0;
#   no "TestModeCode" (no test mode); ...\Sentry\CheckSum "ErrorCheck" 4 (a
#   first start; a value of another type or out of 1..4 is replaced too);
# - the drive table "drives.txt": drive C is INSTALL_FOLDER/store;
# - the settings file "Config/DvrConfig.ini" of the demonstration: all 16
#   channels in use at 320 x 240, RECORD MODE 0x01 (always) on every channel,
#   the network server enabled on port 20408 with the address filter of type 1
#   accepting only 127.0.0.1;
# - the technical support text "Config/support.txt" that the set-up's General
#   page lists: placeholder lines for the installer to replace with the
#   supplier's own;
# - the web viewer's control registered (LookoutHost --register) with the
#   library of the build, when no Lookout control is registered yet;
# - the folders "Config", "Logo", "log" and "store".
set -euo pipefail

usage() {
    echo "usage: bash scripts/install.sh INSTALL_FOLDER [BUILD_FOLDER]" >&2
    exit 2
}
[ $# -ge 1 ] && [ $# -le 2 ] || usage
[ -n "$1" ] || usage

mkdir -p "$1"
install_dir=$(cd "$1" && pwd)
build_dir=${2:-build-release}
[ -d "$build_dir" ] && build_dir=$(cd "$build_dir" && pwd)
registry=${SENTRY_REGISTRY:-$install_dir/registry.ini}

umask 027
mkdir -p "$install_dir/Config" "$install_dir/Logo" "$install_dir/log" "$install_dir/store" "$(dirname "$registry")"

# --- Registry ---------------------------------------------------------------
# Sets a value when the key does not hold it yet; keys and value names compare
# without regard to case, as the programs read them. $3 is the value as the
# file writes it ("text" quoted, dword:0000000N). With $4, an existing value
# that does not match that expression (lower case) is replaced by $3.
reg_default() {
    local key="HKEY_CURRENT_USER\\$1" name=$2 data=$3 valid=${4:-}
    touch "$registry"
    local updated
    updated=$(REG_KEY=$key REG_NAME=$name REG_DATA=$data REG_VALID=$valid awk '
        function header(line) { return substr(line, 2, length(line) - 2) }
        BEGIN {
            key = ENVIRON["REG_KEY"]; name = ENVIRON["REG_NAME"]; data = ENVIRON["REG_DATA"]
            lkey = tolower(key); lname = tolower("\"" name "\"="); inkey = 0; found = 0; done = 0 }
        {
            line = $0; sub(/\r$/, "", line)
            if (line ~ /^\[.*\]$/) {
                if (inkey && !found && !done) { print "\"" name "\"=" data; done = 1 }
                inkey = tolower(header(line)) == lkey
                if (inkey) seen = 1
            } else if (inkey && tolower(substr(line, 1, length(lname))) == lname) {
                found = 1
                valid = ENVIRON["REG_VALID"]
                if (valid != "" && tolower(substr(line, length(lname) + 1)) !~ valid) {
                    print "\"" name "\"=" data
                    next
                }
            }
            print $0
        }
        END {
            if (inkey && !found && !done) { print "\"" name "\"=" data; done = 1 }
            if (!seen) { print ""; print "[" key "]"; print "\"" name "\"=" data }
        }' "$registry")
    if [ "$updated" != "$(cat "$registry")" ]; then
        printf '%s\n' "$updated" >"$registry.tmp"
        mv "$registry.tmp" "$registry"
    fi
}

setup='SOFTWARE\Overseer\Sentry\Setup'
quoted=${install_dir//\\/\\\\}
quoted=${quoted//\"/\\\"}
reg_default "$setup" InstallPath "\"$quoted/\""
reg_default "$setup" InitialAdminID '"morel"'
reg_default "$setup" InitialAdminPassword '"morel"'
reg_default "$setup" InitialUserID '"tansy"'
reg_default "$setup" InitialUserPassword '"tansy"'
reg_default "$setup" AllowPowerControl 'dword:00000000'
# A start mode of another type or out of 1..4 is replaced: the recorder
# refuses it and asks for this step.
reg_default 'SOFTWARE\Overseer\Sentry\CheckSum' ErrorCheck 'dword:00000004' '^dword:0?0?0?0?0?0?0?[1-4]$'

# --- Drive table ------------------------------------------------------------
if [ ! -e "$install_dir/drives.txt" ]; then
    printf '# Store drives of this installation: letter=root folder\nC=%s\n' "$install_dir/store" \
        >"$install_dir/drives.txt"
fi

# --- Settings file ----------------------------------------------------------
# A struct value: its bytes in upper-case hexadecimal, then their sum modulo 256.
hexstruct() {
    local sum=0 byte hex text=""
    for byte in "$@"; do
        printf -v hex '%02X' "$byte"
        text+=$hex
        sum=$(((sum + byte) % 256))
    done
    printf '%s%02X' "$text" "$sum"
}
repeat() { # repeat COUNT BYTE...
    local count=$1 i
    shift
    for ((i = 0; i < count; i++)); do printf '%s ' "$@"; done
}
address() { # a 16-byte address text, zero-padded
    local text=$1 i
    for ((i = 0; i < 16; i++)); do
        if ((i < ${#text})); then printf '%d ' "'${text:i:1}"; else printf '0 '; fi
    done
}

settings="$install_dir/Config/DvrConfig.ini"
if [ ! -e "$settings" ]; then
    # shellcheck disable=SC2046 # the byte lists are meant to split
    {
        printf '[System]\r\nConfigVersion=%s\r\n' "$(hexstruct 2 1 0 0)"
        printf '[Driver]\r\nChannel=%s\r\n' "$(hexstruct $(repeat 16 1 0 0 0))"
        printf 'Resolution=%s\r\n' "$(hexstruct $(repeat 16 2))"
        printf '[RECORD]\r\nRECORD MODE=%s\r\n' "$(hexstruct $(repeat 16 1))"
        printf '[Network]\r\nEnable=%s\r\n' "$(hexstruct 1)"
        printf 'NetworkPort=%s\r\n' "$(hexstruct 0xB8 0x4F 0 0)"
        printf 'IPManagerType=%s\r\n' "$(hexstruct 1 0 0 0)"
        printf 'IPManagerWhiteCount=%s\r\n' "$(hexstruct 1 0 0 0)"
        printf 'IPManagerWhiteList=%s\r\n' "$(hexstruct $(address 127.0.0.1) $(repeat 99 $(repeat 16 0)))"
    } >"$settings.tmp"
    mv "$settings.tmp" "$settings"
fi

# --- Technical support text -------------------------------------------------
support="$install_dir/Config/support.txt"
if [ ! -e "$support" ]; then
    printf '%s\n' \
        'Technical support: replace these lines with your supplier' \
        'Telephone: +00 0000 000000' \
        'E-mail: support@example.invalid' >"$support.tmp"
    mv "$support.tmp" "$support"
fi

# --- Programs ---------------------------------------------------------------
link_program() { # link_program NAME CANDIDATE...
    local name=$1 target="" candidate
    shift
    for candidate in "$@"; do
        if [ -x "$build_dir/$candidate" ]; then
            target="$build_dir/$candidate"
            break
        fi
    done
    local link="$install_dir/$name"
    if [ -L "$link" ] && [ ! -e "$link" ]; then
        rm -f "$link" # leads nowhere any more
    fi
    if [ -n "$target" ] && [ ! -e "$link" ] && [ ! -L "$link" ]; then
        ln -s "$target" "$link"
    fi
    if [ ! -e "$link" ]; then
        echo "install: $name is not built in $build_dir; the recorder will report it missing" >&2
    fi
}
link_program Sentry recorder/screen/Sentry
link_program WatchDog outside/watchdog/WatchDog
link_program Medic outside/medic/Medic
link_program Sifter search/Sifter
link_program Clipper aviexport/Clipper
link_program Backup tools/backup/Backup
link_program Tabula tools/settingsview/Tabula
link_program Annalist tools/loganalyser/Annalist
link_program Sigilview tools/markviewer/Sigilview
link_program LookoutHost webviewer/host/LookoutHost

# --- Web viewer control -----------------------------------------------------
# Registered once: a registration that exists (of this build's control or of
# another) stays as it is.
if [ -x "$install_dir/LookoutHost" ] && ! grep -qi 'libLookout\.so' "$registry"; then
    if ! SENTRY_REGISTRY=$registry QT_QPA_PLATFORM=offscreen "$install_dir/LookoutHost" --register >/dev/null; then
        echo "install: the web viewer's control was not registered" >&2
    fi
fi

echo "Installed in $install_dir (registry $registry)"
