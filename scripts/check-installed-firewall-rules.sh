#!/usr/bin/env bash
# Asks both firewall tools about the rules the installed package put in place, the way the
# README tells users to apply them: the firewalld service "vellumtide" and the ufw
# application profile "Vellumtide" must each open the port (first argument, default 53317)
# and multicast DNS. Reads only; no firewall is started or changed. Run as root (ufw
# insists).
set -euo pipefail
port=${1:-53317}
status=0

firewalld_info=$(firewall-offline-cmd --info-service=vellumtide 2>&1) || {
  echo "check-installed-firewall-rules: firewalld does not know the service:" >&2
  echo "$firewalld_info" >&2
  exit 1
}
grep -Eq "^ *ports: .*\b$port/tcp\b" <<<"$firewalld_info" || {
  echo "check-installed-firewall-rules: the firewalld service does not open $port/tcp" >&2
  status=1
}
grep -Eq "^ *includes: .*\bmdns\b" <<<"$firewalld_info" || {
  echo "check-installed-firewall-rules: the firewalld service does not include mdns" >&2
  status=1
}

ufw_info=$(ufw app info Vellumtide 2>&1) || {
  echo "check-installed-firewall-rules: ufw does not know the profile:" >&2
  echo "$ufw_info" >&2
  exit 1
}
for wanted in "$port/tcp" "5353/udp"; do
  grep -Fxq "  $wanted" <<<"$ufw_info" || {
    echo "check-installed-firewall-rules: the ufw profile does not open $wanted" >&2
    status=1
  }
done

if ((status != 0)); then
  printf '%s\n\n%s\n' "$firewalld_info" "$ufw_info" >&2
  exit 1
fi
echo "check-installed-firewall-rules: firewalld and ufw open $port/tcp and mDNS for Vellumtide"
