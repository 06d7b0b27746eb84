<?php

declare(strict_types=1);

// Analyse only the folders this project has; legacy folders are scanned for symbols but not
// analysed; a baseline is included when one exists.
$root = __DIR__;
$analyse = array_values(array_filter(['src', 'tests', 'config', 'public', 'bin', 'database'], static fn (string $d): bool => is_dir($root . '/' . $d)));
$scan = array_values(array_filter(['includes', 'inc', 'lib', 'classes'], static fn (string $d): bool => is_dir($root . '/' . $d)));

$config = ['parameters' => ['paths' => $analyse]];
if ($scan !== []) {
    $config['parameters']['scanDirectories'] = $scan;
}
if (is_file($root . '/phpstan-baseline.neon')) {
    $config['includes'] = ['phpstan-baseline.neon'];
}

return $config;
