<?php

declare(strict_types=1);

// After an edit of a .php or .phtml file: php -l, reporting a syntax error back to the agent
// (exit 2); with a PHP-CS-Fixer configuration and the fixer installed, formats that one file when
// the configuration's folders include it. Anything unexpected exits 0.

const INPUT_LIMIT = 1000000;

function done(int $code = 0): never
{
    exit($code);
}

set_error_handler(static fn (): bool => true);
try {
    $raw = stream_get_contents(STDIN, INPUT_LIMIT + 1);
    if (!is_string($raw) || $raw === '' || strlen($raw) > INPUT_LIMIT) {
        done();
    }
    $input = json_decode($raw, true);
    if (!is_array($input)) {
        done();
    }
    $tool = $input['tool_input'] ?? [];
    $path = is_array($tool) ? ($tool['file_path'] ?? $tool['path'] ?? null) : null;
    if (!is_string($path) || preg_match('/\.(php|phtml)$/i', $path) !== 1) {
        done();
    }
    $root = getenv('CLAUDE_PROJECT_DIR');
    if (!is_string($root) || $root === '') {
        $root = is_string($input['cwd'] ?? null) ? $input['cwd'] : (string) getcwd();
    }
    if ($path[0] !== '/' && preg_match('/^[A-Za-z]:[\\\\\/]/', $path) !== 1) {
        $path = rtrim($root, '/\\') . '/' . $path;
    }
    if (!is_file($path)) {
        done();
    }

    $out = [];
    exec(escapeshellarg(PHP_BINARY) . ' -l ' . escapeshellarg($path) . ' 2>&1', $out, $code);
    if ($code !== 0) {
        $lines = array_values(array_filter($out, static fn (string $l): bool => trim($l) !== '' && !str_starts_with($l, 'Errors parsing')));
        fwrite(STDERR, 'PHP syntax error in ' . $path . ":\n" . implode("\n", $lines) . "\n");
        done(2);
    }

    $fixer = $root . '/vendor/bin/php-cs-fixer';
    $config = null;
    foreach (['.php-cs-fixer.php', '.php-cs-fixer.dist.php'] as $name) {
        if (is_file($root . '/' . $name)) {
            $config = $root . '/' . $name;
            break;
        }
    }
    if ($config === null || !is_file($fixer)) {
        done();
    }
    if (!str_starts_with($path, rtrim($root, '/') . '/')) {
        done();
    }
    // Intersection mode: a file outside the configuration's folders is left as it is.
    exec(escapeshellarg(PHP_BINARY) . ' ' . escapeshellarg($fixer) . ' fix --quiet --config=' . escapeshellarg($config) . ' --path-mode=intersection ' . escapeshellarg($path) . ' 2>/dev/null');
} catch (Throwable) {
    // A hook failure never blocks the agent.
}
done();
