#!/usr/bin/env bash
# All accounts (root) or one account in detail.  bash bin/account-report.sh [user]
source "$(dirname "$0")/lib.sh"
user=${1:-}
section "Accounts"
mode_line
if [[ $MODE == root && -z $user ]]; then
  json=$(whm listaccts want=user,domain,plan,diskused,suspended) || { skip "whmapi1 is not available"; finish; }
  printf '      %-16s %-32s %-16s %10s %s\n' USER DOMAIN PLAN DISK SUSPENDED
  jget 'map { sprintf("      %-16s %-32s %-16s %10s %s", $_->{user}, $_->{domain}, $_->{plan} // "", $_->{diskused} // "", $_->{suspended} ? "yes" : "no") } @{$d->{data}{acct} || []}' <<<"$json"
elif [[ $MODE == root ]]; then
  whm accountsummary user="$user" | jget 'my $a = $d->{data}{acct}[0] || {}; map { "      $_: " . ($a->{$_} // "") } qw(user domain plan ip diskused disklimit suspended suspendreason startdate theme)'
  "$UAPI" --output=json --user="$user" DomainInfo list_domains 2>/dev/null | jget 'my $r = $d->{result}{data}; ("      main: " . ($r->{main_domain} // ""), map { "      addon: $_" } @{$r->{addon_domains} || []})'
else
  ua Variables get_user_information | jget 'my $r = $d->{result}{data}; map { "      $_: " . ($r->{$_} // "") } qw(user domain plan disk_block_limit)'
  ua DomainInfo list_domains | jget 'my $r = $d->{result}{data}; ("      main: " . ($r->{main_domain} // ""), map { "      addon: $_" } @{$r->{addon_domains} || []}, map { "      sub: $_" } @{$r->{sub_domains} || []})'
fi
finish
