<?php

declare(strict_types=1);

// php -l on the PHP files changed since HEAD (staged, unstaged and new), or on every PHP file
// without git or with --all. Exit 1 when one has a syntax error.

$root = dirname(__DIR__);
chdir($root);
$all = in_array('--all', array_slice($argv, 1), true);
$skip = '#(^|/)(vendor|node_modules|var|\.git)/#';

/** @return list<string>|null */
function changedFiles(): ?array
{
    exec('git rev-parse --is-inside-work-tree 2>/dev/null', $out, $code);
    if ($code !== 0) {
        return null;
    }
    $files = [];
    foreach (['git diff --name-only --diff-filter=ACMR HEAD 2>/dev/null', 'git diff --name-only --diff-filter=ACMR --cached 2>/dev/null', 'git ls-files --others --exclude-standard 2>/dev/null'] as $command) {
        $lines = [];
        exec($command, $lines);
        $files = array_merge($files, $lines);
    }
    return array_values(array_unique($files));
}

/** @return list<string> */
function allFiles(string $root): array
{
    $files = [];
    $it = new RecursiveIteratorIterator(new RecursiveDirectoryIterator($root, FilesystemIterator::SKIP_DOTS));
    foreach ($it as $file) {
        if ($file->isFile()) {
            $files[] = substr($file->getPathname(), strlen($root) + 1);
        }
    }
    sort($files);
    return $files;
}

$files = $all ? null : changedFiles();
$files ??= allFiles($root);
$php = array_values(array_filter($files, static fn (string $f): bool => preg_match('/\.(php|phtml)$/', $f) === 1 && preg_match($skip, $f) !== 1 && is_file($f)));

$failed = 0;
foreach ($php as $file) {
    $out = [];
    exec(escapeshellarg(PHP_BINARY) . ' -l ' . escapeshellarg($file) . ' 2>&1', $out, $code);
    if ($code !== 0) {
        $failed++;
        echo implode(PHP_EOL, $out), PHP_EOL;
    }
}
printf("%d PHP file(s) checked, %d with errors\n", count($php), $failed);
exit($failed > 0 ? 1 : 0);
