#!/usr/bin/env bash
# Exim queue, frozen messages, top senders, scripts sending mail, failures, and SPF, DKIM and PTR
# checks for an optional domain.  bash bin/mail-report.sh [domain]
source "$(dirname "$0")/lib.sh"
domain=${1:-}
section "Mail"
mode_line
if [[ $MODE == root ]] && have exim; then
  n=$(exim -bpc 2>/dev/null || echo 0)
  frozen=$(exim -bp 2>/dev/null | grep -c frozen)
  info "Queue: $n message(s), $frozen frozen"
  (( n > 1000 )) && warn "Large mail queue ($n)"
  section "Top senders in the queue"
  exim -bp 2>/dev/null | exiqsumm 2>/dev/null | sort -k1 -rn | head -n 10 | sed 's/^/      /'
  log=/var/log/exim_mainlog
  if [[ -r $log ]]; then
    section "Scripts sending mail (cwd)"
    tail -n 20000 "$log" | grep -o 'cwd=[^ ]*' | sort | uniq -c | sort -rn | head -n 10 | sed 's/^/      /'
    section "Recent failures"
    tail -n 20000 "$log" | grep ' \*\* ' | tail -n 10 | sed 's/^/      /'
  fi
else
  skip "Queue and logs: root only"
fi
if [[ -n $domain ]]; then
  section "DNS of $domain"
  if have dig; then
    spf=$(dig +short TXT "$domain" | grep -i 'v=spf1')
    if [[ -n $spf ]]; then ok "SPF $spf"; else warn "No SPF record"; fi
    if [[ -n $(dig +short TXT "default._domainkey.$domain") ]]; then ok "DKIM default._domainkey"; else warn "No DKIM record at default._domainkey"; fi
    for ip in $(dig +short A "$(dig +short MX "$domain" | sort -n | head -n 1 | awk '{ print $2 }')"); do
      ptr=$(dig +short -x "$ip")
      if [[ -n $ptr ]]; then ok "PTR $ip -> $ptr"; else warn "No PTR for $ip"; fi
    done
  else
    skip "dig is not installed"
  fi
fi
finish
