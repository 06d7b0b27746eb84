#!/usr/bin/env bash
# Certificates expiring within N days (default 21), expired or self-signed ones, AutoSSL problems
# and service certificates.  bash bin/ssl-report.sh [days] [account]
source "$(dirname "$0")/lib.sh"
days=${1:-21}
account=${2:-}
section "SSL"
mode_line
now=$(date +%s)
check_hosts() {
  # $1: uapi JSON of SSL installed_hosts
  while IFS=$'\t' read -r domain notafter selfsigned; do
    [[ -n $domain ]] || continue
    left=$(( (notafter - now) / 86400 ))
    if (( notafter <= now )); then crit "$domain: expired"
    elif [[ $selfsigned == 1 ]]; then warn "$domain: self-signed"
    elif (( left < days )); then warn "$domain: expires in $left day(s)"
    else ok "$domain: $left days left"
    fi
  done < <(jget 'map { join("\t", join(",", @{$_->{certificate}{domains} || [$_->{servername}]}), $_->{certificate}{not_after} // 0, $_->{certificate}{is_self_signed} // 0) } @{$d->{result}{data} || []}' <<<"$1")
}
if [[ $MODE == root ]]; then
  users=("$account")
  [[ -n $account ]] || mapfile -t users < <(whm listaccts want=user | jget 'map { $_->{user} } @{$d->{data}{acct} || []}')
  for u in "${users[@]}"; do
    [[ -n $u ]] || continue
    section "Account $u"
    json=$("$UAPI" --output=json --user="$u" SSL installed_hosts 2>/dev/null) && check_hosts "$json" || skip "$u: cannot read installed certificates"
    "$UAPI" --output=json --user="$u" SSL get_autossl_problems 2>/dev/null | jget 'map { "$_->{domain}: $_->{problem}" } @{$d->{result}{data} || []}' | while read -r p; do [[ -n $p ]] && warn "AutoSSL: $p"; done
  done
  section "Service certificates"
  whm fetch_service_ssl_components | jget 'map { join("\t", $_->{service}, $_->{not_after} // 0) } @{$d->{data}{components} || []}' | while IFS=$'\t' read -r svc na; do
    [[ -n $svc ]] || continue
    (( na > now + days * 86400 )) && ok "$svc" || warn "$svc certificate expires within $days days"
  done
else
  if json=$(ua SSL installed_hosts); then check_hosts "$json"; else skip "uapi is not available"; fi
  ua SSL get_autossl_problems | jget 'map { "$_->{domain}: $_->{problem}" } @{$d->{result}{data} || []}' | while read -r p; do [[ -n $p ]] && warn "AutoSSL: $p"; done
fi
finish
