<?php
// The WordPress guard for Claude Code. Before shell commands and edits it answers with a JSON
// decision (deny or ask, with the reason); after edits it checks PHP and JSON files and reports
// problems back. It always exits 0, and any internal failure lets the action through.
// Keeps to PHP 7.4 syntax: the kit supports hosts that still run it.

function wpg_answer($decision)
{
    echo json_encode($decision === null ? new stdClass() : $decision, JSON_UNESCAPED_SLASHES), "\n";
    exit(0);
}

function wpg_pre($decision, $reason)
{
    return array('hookSpecificOutput' => array(
        'hookEventName' => 'PreToolUse',
        'permissionDecision' => $decision,
        'permissionDecisionReason' => 'WordPress guard: ' . $reason,
    ));
}

// The command as the rules read it: quotes and backslashes gone, white space collapsed.
function wpg_normalise($command)
{
    $s = str_replace(array('"', "'", '\\', '`'), '', $command);
    return trim(preg_replace('/\s+/', ' ', $s));
}

function wpg_shell_rules()
{
    $wp = '(?:^|[;&|(]\s*|\bsudo\s+(?:-u\s+\S+\s+)?)(?:\S*/)?wp(?:\s+--?[a-z-]+(?:=\S*)?)*\s+';
    return array(
        array('deny', '/(?:^|\s)--exec(?:=|\s)/i', 'wp --exec runs arbitrary PHP'),
        array('deny', '/(?:^|\s)--require(?:=|\s)/i', 'wp --require loads arbitrary PHP'),
        array('deny', '/\bWP_CLI_(?:EARLY_REQUIRE|PHP_ARGS|PHP|PACKAGES_DIR|CONFIG_PATH|REQUIRE)\s*=/', 'WP_CLI_* variables that load code'),
        array('deny', '#' . $wp . 'shell\b#i', 'wp shell runs arbitrary PHP'),
        array('deny', '#' . $wp . 'config\s+(?:get|list)\b#i', 'wp config get and list print the database password and salts'),
        array('deny', '#' . $wp . 'package\s+install\b#i', 'wp package install adds code that runs in every WP-CLI call'),
        array('deny', '#' . $wp . '(?:db\s+(?:drop|reset|clean)|site\s+empty)\b#i', 'this wipes the database'),
        array('deny', '/\b(?:drop\s+database|drop\s+schema|truncate\s+table)\b/i', 'this wipes database data'),
        array('ask', '#' . $wp . 'eval(?:-file)?\b#i', 'wp eval runs PHP against the site'),
        array('ask', '#' . $wp . 'db\s+(?:query|cli)\b#i', 'raw SQL against the site database'),
        array('ask', '#(?:^|[;&|(]\s*)(?:\S*/)?(?:mysql|mariadb)\s#i', 'raw SQL against a database'),
        array('ask', '#' . $wp . 'db\s+(?:export|import)\b|(?:^|[;&|(]\s*)(?:\S*/)?(?:mysqldump|mariadb-dump)\b#i', 'database dumps and imports hold the whole site'),
        array('ask', '#(?:^|\s)--(?:ssh|http)=|' . $wp . '@\S+#i', 'this runs against another (remote) site'),
        array('ask', '#' . $wp . '(?:plugin|theme|language\s+\S+|core)\s+(?:install|update|delete|uninstall|download)\b#i', 'installs, updates and deletes change the site'),
        array('ask', '#(?:^|[;&|(]\s*)(?:composer\s+(?:require|install|update|remove)|npm\s+(?:install|i|ci|uninstall)|npx\s+skills\s+add)\b#i', 'installs change the project'),
        array('ask', '#(?:>>?|\btee\b(?:\s+-a)?|\bsed\s+-i\S*|\bcp\b|\bmv\b)[^;&|]*(?:wp-cli(?:\.local)?\.yml|\.wp-cli/)#i', 'writing WP-CLI configuration changes what every wp command loads'),
    );
}

function wpg_shell_decision($command)
{
    $s = wpg_normalise($command);
    if ($s === '') {
        return null;
    }
    foreach (wpg_shell_rules() as $rule) {
        if (preg_match($rule[1], $s) === 1) {
            return wpg_pre($rule[0], $rule[2]);
        }
    }
    // A search-replace changes every matching row unless it is a dry run.
    if (preg_match('#(?:^|[;&|(]\s*)(?:\S*/)?wp\b[^;&|]*\bsearch-replace\b#i', $s) === 1 && preg_match('/(?:^|\s)--dry-run\b/', $s) !== 1) {
        return wpg_pre('ask', 'wp search-replace without --dry-run rewrites the database');
    }
    return null;
}

const WPG_CORE_FILES = array('index.php', 'wp-activate.php', 'wp-blog-header.php', 'wp-comments-post.php', 'wp-cron.php', 'wp-links-opml.php', 'wp-load.php', 'wp-login.php', 'wp-mail.php',
    'wp-settings.php', 'wp-signup.php', 'wp-trackback.php', 'xmlrpc.php');

function wpg_edit_decision($path)
{
    $p = str_replace('\\', '/', $path);
    $name = strtolower(basename($p));
    if (preg_match('#(?:^|/)(?:wp-admin|wp-includes)/#', $p) === 1) {
        return wpg_pre('deny', 'WordPress core files are never edited: changes go in a theme or plugin');
    }
    if (in_array($name, WPG_CORE_FILES, true) && is_dir(dirname($p) . '/wp-includes')) {
        return wpg_pre('deny', 'WordPress core files are never edited: changes go in a theme or plugin');
    }
    if ($name === 'wp-cli.yml' || $name === 'wp-cli.local.yml' || preg_match('#(?:^|/)\.wp-cli/#', $p) === 1) {
        return wpg_pre('deny', 'WP-CLI configuration decides what every wp command loads');
    }
    if ($name === 'wp-config.php') {
        return wpg_pre('ask', 'wp-config.php holds the database password and salts');
    }
    return null;
}

function wpg_after_edit($path)
{
    if (!is_file($path)) {
        return null;
    }
    if (preg_match('/\.php$/i', $path) === 1) {
        $out = array();
        $code = 0;
        exec(escapeshellarg(PHP_BINARY) . ' -l ' . escapeshellarg($path) . ' 2>&1', $out, $code);
        if ($code !== 0) {
            $lines = array_filter($out, function ($l) {
                return trim($l) !== '' && strpos($l, 'Errors parsing') !== 0;
            });
            return array('decision' => 'block', 'reason' => 'PHP syntax error in ' . $path . ': ' . implode(' ', $lines));
        }
    } elseif (preg_match('/\.json$/i', $path) === 1) {
        json_decode((string) file_get_contents($path));
        if (json_last_error() !== JSON_ERROR_NONE) {
            return array('decision' => 'block', 'reason' => 'Invalid JSON in ' . $path . ': ' . json_last_error_msg());
        }
    }
    return null;
}

function wpg_main()
{
    $raw = stream_get_contents(STDIN, 1000001);
    if (!is_string($raw) || $raw === '' || strlen($raw) > 1000000) {
        return null;
    }
    $input = json_decode($raw, true);
    if (!is_array($input)) {
        return null;
    }
    $event = isset($input['hook_event_name']) ? $input['hook_event_name'] : '';
    $tool = isset($input['tool_name']) ? $input['tool_name'] : '';
    $args = isset($input['tool_input']) && is_array($input['tool_input']) ? $input['tool_input'] : array();
    $path = isset($args['file_path']) && is_string($args['file_path']) ? $args['file_path'] : null;
    if ($path !== null && $path !== '' && $path[0] !== '/' && preg_match('#^[A-Za-z]:[\\\\/]#', $path) !== 1 && isset($input['cwd']) && is_string($input['cwd'])) {
        $path = rtrim($input['cwd'], '/') . '/' . $path;
    }
    if ($event === 'PreToolUse') {
        if (($tool === 'Bash' || $tool === 'PowerShell') && isset($args['command']) && is_string($args['command'])) {
            return wpg_shell_decision($args['command']);
        }
        if ($path !== null && $path !== '') {
            return wpg_edit_decision($path);
        }
    } elseif ($event === 'PostToolUse' && $path !== null && $path !== '') {
        return wpg_after_edit($path);
    }
    return null;
}

set_error_handler(function ($severity, $message) {
    throw new ErrorException($message, 0, $severity);
});
try {
    $decision = wpg_main();
} catch (Throwable $e) {
    $decision = null;
}
wpg_answer($decision);
