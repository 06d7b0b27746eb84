<?php

declare(strict_types=1);

// Only the folders new code lives in; legacy folders are never reformatted.
$dirs = array_values(array_filter(['src', 'tests', 'config', 'public', 'bin', 'database'], static fn (string $d): bool => is_dir(__DIR__ . '/' . $d)));

$finder = PhpCsFixer\Finder::create()->in($dirs === [] ? [__DIR__ . '/src'] : array_map(static fn (string $d): string => __DIR__ . '/' . $d, $dirs))->name('*.php');

return (new PhpCsFixer\Config())
    ->setRiskyAllowed(false)
    ->setRules(['@PER-CS' => true])
    ->setFinder($finder);
