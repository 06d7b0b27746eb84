#!/bin/sh
# Certificates served for the names of the web server configurations (or the names given), and
# certbot's state. WARN under 14 days, FAIL under 7 days, expired or a wrong name.
. "$(dirname "$0")/lib/common.sh"
have openssl || { skip "openssl is not installed"; finish; }

names="$*"
if [ -z "$names" ]; then
  names=$(cat /etc/nginx/sites-enabled/* /etc/nginx/conf.d/*.conf /etc/apache2/sites-enabled/* /etc/httpd/conf.d/*.conf 2>/dev/null \
    | sed -nE 's/^[[:space:]]*(server_name|ServerName|ServerAlias)[[:space:]]+([^;]*);?.*/\2/p' | tr ' ' '\n' | grep -E '^[A-Za-z0-9.-]+\.[A-Za-z]+$' | sort -u)
fi
section "Certificates served"
[ -n "$names" ] || skip "No names found in the web server configuration; give names as arguments"
now=$(date +%s)
for name in $names; do
  host=${name%:*}
  port=443
  [ "$host" != "$name" ] && port=${name##*:}
  pem=$(printf '' | timeout 10 openssl s_client -connect "$host:$port" -servername "$host" 2>/dev/null | openssl x509 2>/dev/null) || pem=""
  if [ -z "$pem" ]; then fail "$name: no certificate could be read"; continue; fi
  end=$(printf '%s\n' "$pem" | openssl x509 -noout -enddate | cut -d= -f2)
  end_s=$(date -d "$end" +%s 2>/dev/null) || { skip "$name: cannot read the expiry date"; continue; }
  days=$(( (end_s - now) / 86400 ))
  if ! printf '%s\n' "$pem" | openssl x509 -noout -checkhost "$host" 2>/dev/null | grep -q 'does match'; then fail "$name: certificate does not cover this name"
  elif [ "$end_s" -le "$now" ]; then fail "$name: expired on $end"
  elif [ "$days" -lt 7 ]; then fail "$name: expires in $days day(s)"
  elif [ "$days" -lt 14 ]; then warn "$name: expires in $days day(s)"
  else ok "$name: $days days left"
  fi
done
section "certbot"
if have certbot; then
  if can_root; then as_root certbot certificates 2>/dev/null | grep -E 'Certificate Name|Expiry' ; else no_root_note "certbot certificates"; fi
  for t in certbot.timer certbot-renew.timer snap.certbot.renew.timer; do
    st=$(systemctl is-enabled "$t" 2>/dev/null) && info "$t: $st"
  done
else
  info "certbot is not installed"
fi
finish
