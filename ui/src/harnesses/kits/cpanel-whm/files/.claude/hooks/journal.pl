#!/usr/bin/perl
# PostToolUse and PostToolUseFailure hook: appends each state-changing command, and each file edit
# outside the ops folder, to JOURNAL.md as "- {local time} [auto] {status} `{command}`", the
# command cut to 600 characters with secrets masked, under an exclusive lock. Never blocks,
# prints nothing, always exits 0.
use strict;
use warnings;
use Fcntl qw(:flock);
use POSIX qw(strftime);

umask 077;
eval { main(); };
exit 0;

sub mask {
    my ($s) = @_;
    $s =~ s/((?:mysql|mariadb|mysqldump|mysqladmin|mariadb-dump|mysqlcheck)\b[^;&|]*?\s-p)\S+/$1***/g;
    $s =~ s/(--(?:password|passwd|pass|db-password|dbpass))(=|\s+)("[^"]*"|'[^']*'|[^\s;&|]+)/$1$2***/gi;
    $s =~ s/\b([A-Za-z0-9_]*(?:PASSWORD|PASSWD|PASS|SECRET|TOKEN|API_?KEY|ACCESS_KEY|PRIVATE_KEY|CREDENTIALS?|AUTH)[A-Za-z0-9_]*)=("[^"]*"|'[^']*'|[^\s;&|]*)/$1=***/gi;
    $s =~ s/\b((?:password|pass|passwd|api_token|token)=)[^\s&;|]+/$1***/gi;
    $s =~ s/(Bearer\s+)[A-Za-z0-9._~+\/=-]+/$1***/gi;
    $s =~ s{([A-Za-z][A-Za-z0-9+.-]*://[^/:@\s]*):[^@/\s]*@}{$1:***\@}g;
    $s =~ s/(IDENTIFIED(?:\s+WITH\s+\w+)?\s+(?:BY|AS)\s+(?:PASSWORD\s+)?)("[^"]*"|'[^']*')/$1'***'/gi;
    return $s;
}

sub read_only {
    my ($cmd) = @_;
    return 0 if $cmd =~ /(?<![0-9&])>(?!\s*\/dev\/null|&)/;
    for my $seg (split /\s*(?:;|&&|\|\||\||&)\s*/, $cmd) {
        $seg =~ s/^\s+//;
        $seg =~ s/^(?:sudo(?:\s+-\w+)*|env|nohup|time)\s+//;
        next if $seg eq '';
        next if $seg =~ m{^(?:ls|cat|head|tail|less|grep|egrep|zgrep|wc|stat|file|du|df|free|uptime|ps|pgrep|top\s+-b|id|whoami|w|who|last|date|uname|hostname|pwd|echo|printf|true|dig|host|ping\s+-c|ss|netstat|lsof|vmstat|iostat|sar|dmesg|exiqsumm|exigrep|sort|uniq|cut|awk|sed(?!.*\s-i)|find(?!.*-(?:delete|exec))|rpm\s+-q|needs-restarting|repquota|quota|crontab\s+-l|mysqladmin\s+(?:processlist|status|version)|apachectl\s+-[tSV]|httpd\s+-[tSV]|openssl\s+(?:x509|s_client)|journalctl(?!.*--vacuum)|systemctl\s+(?:status|list-|is-|show|--failed)|dnf\s+(?:check-update|list|info|updateinfo|history\s+list)|cagefsctl\s+--cagefs-status)\b};
        next if $seg =~ m{^exim\s+-(?:bpc|bp|bt|bV)\b};
        next if $seg =~ m{^bash\s+bin/(?:health|load|disk|ssl|mail|account|security|update|backup)-report\.sh\b};
        next if $seg =~ m{^(?:/usr/local/cpanel/bin/)?whmapi1\s+(?:--output=\w+\s+)?(?:servicestatus|listaccts|listsuspended|accountsummary|php_get_\w+|cphulk_status|backup_config_get|backup_date_list|backup_destination_list|current_mysql_version|version|gethostname|get_\w+|fetch_\w+|list\w*|show\w*|systemloadavg)\b};
        next if $seg =~ m{^(?:/usr/local/cpanel/bin/)?uapi\s+(?:--\S+\s+)*\w+\s+(?:get_\w+|list_\w+|installed_hosts|domains_data|php_get_\w+)\b};
        next if $seg =~ m{^/usr/local/cpanel/cpanel\s+-V\b|^/usr/local/cpanel/scripts/check_cpanel_pkgs\s+--list-only\b};
        return 0;
    }
    return 1;
}

sub main {
    my $raw = '';
    read(STDIN, $raw, 200001);
    return if $raw eq '' || length($raw) > 200000;
    require JSON::PP;
    my $in = JSON::PP->new->decode($raw);
    return unless ref $in eq 'HASH';
    my $tool = $in->{tool_name} // '';
    my $event = $in->{hook_event_name} // '';
    my $args = ref $in->{tool_input} eq 'HASH' ? $in->{tool_input} : {};
    my $resp = ref $in->{tool_response} eq 'HASH' ? $in->{tool_response} : {};
    my $ops = $ENV{CLAUDE_PROJECT_DIR} || $in->{cwd} || return;
    $ops =~ s{/+$}{};
    my ($status, $text);
    if ($tool eq 'Bash') {
        my $cmd = $args->{command};
        return unless defined $cmd && !ref $cmd && $cmd =~ /\S/;
        $cmd =~ s/[\r\n\t]+/ /g;
        $cmd =~ s/\s+$//;
        return if read_only($cmd);
        if (($resp->{interrupted} // 0) eq '1' || ($in->{is_interrupt} // 0) eq '1') { $status = 'interrupted'; }
        elsif ($event eq 'PostToolUseFailure') {
            my $err = $in->{error} // '';
            $status = $err =~ /exit code:?\s*(\d+)/i ? "exit=$1" : 'failed';
        }
        else { my $c = $resp->{exit_code} // $resp->{exitCode} // 0; $status = $c =~ /^\d+$/ ? "exit=$c" : 'exit=0'; }
        $text = mask($cmd);
    } elsif ($tool =~ /^(?:Edit|Write|MultiEdit|NotebookEdit)$/) {
        my $path = $args->{file_path} // $args->{notebook_path};
        return unless defined $path && !ref $path && $path ne '';
        $path = "$ops/$path" unless $path =~ m{^/};
        return if index($path, "$ops/") == 0;
        $status = $event eq 'PostToolUseFailure' ? 'failed' : 'exit=0';
        $text = "edit $path";
    } else {
        return;
    }
    $text = substr($text, 0, 600) . ' [...]' if length($text) > 600;
    my $journal = "$ops/JOURNAL.md";
    open(my $fh, '>>', $journal) or return;
    flock($fh, LOCK_EX) or return;
    seek($fh, 0, 2);
    print $fh "# Change journal\n\nOldest first, append only. Hook lines are marked [auto].\n\n" if -s $journal == 0;
    print $fh '- ' . strftime('%Y-%m-%d %H:%M:%S %z', localtime) . " [auto] $status `$text`\n";
    close($fh);
}
