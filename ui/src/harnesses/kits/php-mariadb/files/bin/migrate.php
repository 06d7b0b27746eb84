<?php

declare(strict_types=1);

// Forward-only migrations from plain SQL files in database/migrations/.
//   php bin/migrate.php status         applied and pending files
//   php bin/migrate.php make {name}    a new empty migration file
//   php bin/migrate.php [up]           apply the pending files in order
// Settings: DB_HOST, DB_PORT, DB_SOCKET, DB_NAME, DB_USER, DB_PASSWORD and APP_ENV from the
// environment, else from .env. Refuses to run against production without --allow-production.

const MIGRATIONS_TABLE = 'schema_migrations';

function fail(string $message, int $code = 1): never
{
    fwrite(STDERR, $message . PHP_EOL);
    exit($code);
}

function projectRoot(): string
{
    return dirname(__DIR__);
}

/** @return array<string, string> */
function readDotEnv(string $file): array
{
    if (!is_file($file)) {
        return [];
    }
    $values = [];
    foreach (file($file, FILE_IGNORE_NEW_LINES) ?: [] as $line) {
        if (preg_match('/^\s*(?:export\s+)?([A-Z_][A-Z0-9_]*)\s*=\s*(.*)$/', $line, $m) !== 1) {
            continue;
        }
        $value = trim($m[2]);
        if (strlen($value) >= 2 && ($value[0] === '"' || $value[0] === "'") && $value[-1] === $value[0]) {
            $value = substr($value, 1, -1);
        }
        $values[$m[1]] = $value;
    }
    return $values;
}

function setting(string $name, ?string $default = null): ?string
{
    static $dotEnv = null;
    $dotEnv ??= readDotEnv(projectRoot() . '/.env');
    $value = getenv($name);
    if ($value !== false && $value !== '') {
        return $value;
    }
    return $dotEnv[$name] ?? $default;
}

function migrationsDir(): string
{
    return projectRoot() . '/database/migrations';
}

/** @return list<string> */
function migrationFiles(): array
{
    $files = glob(migrationsDir() . '/*.sql') ?: [];
    $names = array_map('basename', $files);
    sort($names, SORT_STRING);
    return $names;
}

function connect(): PDO
{
    $name = setting('DB_NAME') ?? fail('DB_NAME is not set (environment or .env).');
    $socket = setting('DB_SOCKET');
    $dsn = $socket !== null
        ? sprintf('mysql:unix_socket=%s;dbname=%s;charset=utf8mb4', $socket, $name)
        : sprintf('mysql:host=%s;port=%s;dbname=%s;charset=utf8mb4', setting('DB_HOST', '127.0.0.1'), setting('DB_PORT', '3306'), $name);
    try {
        return new PDO($dsn, setting('DB_USER', 'root'), setting('DB_PASSWORD', ''), [
            PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION,
            PDO::ATTR_DEFAULT_FETCH_MODE => PDO::FETCH_ASSOC,
        ]);
    } catch (PDOException $e) {
        // The message names the server and user, never the password.
        fail('Cannot connect to the database: ' . $e->getMessage());
    }
}

/** @return list<string> */
function appliedMigrations(PDO $db): array
{
    $db->exec('CREATE TABLE IF NOT EXISTS ' . MIGRATIONS_TABLE . ' (name VARCHAR(255) NOT NULL PRIMARY KEY, applied_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4');
    $names = $db->query('SELECT name FROM ' . MIGRATIONS_TABLE . ' ORDER BY name')->fetchAll(PDO::FETCH_COLUMN);
    return array_map('strval', $names);
}

function status(): int
{
    $db = connect();
    $applied = array_flip(appliedMigrations($db));
    $pending = 0;
    foreach (migrationFiles() as $file) {
        $done = isset($applied[$file]);
        $pending += $done ? 0 : 1;
        printf("%s  %s\n", $done ? 'applied' : 'pending', $file);
    }
    printf("%d pending\n", $pending);
    return 0;
}

function make(?string $name): int
{
    if ($name === null || preg_match('/^[a-z0-9]+(?:_[a-z0-9]+)*$/', $name) !== 1) {
        fail('Usage: php bin/migrate.php make {name}, the name in lower-case words joined by "_".');
    }
    $dir = migrationsDir();
    if (!is_dir($dir) && !mkdir($dir, 0775, true) && !is_dir($dir)) {
        fail("Cannot create {$dir}");
    }
    $file = sprintf('%s/%s_%s.sql', $dir, gmdate('YmdHis'), $name);
    if (file_exists($file)) {
        fail("{$file} already exists");
    }
    file_put_contents($file, "-- {$name}\n-- Forward only: write the change; a mistake is mended by a new migration.\n\n");
    echo $file, PHP_EOL;
    return 0;
}

function up(bool $allowProduction): int
{
    if (strtolower((string) setting('APP_ENV', '')) === 'production' && !$allowProduction) {
        fail('APP_ENV is production: refusing to migrate. Back up first, then run with --allow-production.', 3);
    }
    $db = connect();
    $lock = 'migrate:' . setting('DB_NAME');
    if ((int) $db->query('SELECT GET_LOCK(' . $db->quote($lock) . ', 0)')->fetchColumn() !== 1) {
        fail('Another migration run holds the lock; try again when it has finished.', 4);
    }
    try {
        $applied = array_flip(appliedMigrations($db));
        $count = 0;
        foreach (migrationFiles() as $file) {
            if (isset($applied[$file])) {
                continue;
            }
            $sql = (string) file_get_contents(migrationsDir() . '/' . $file);
            try {
                $db->exec($sql);
            } catch (PDOException $e) {
                fail("{$file} failed: " . $e->getMessage() . "\nNothing after it was applied.");
            }
            $db->prepare('INSERT INTO ' . MIGRATIONS_TABLE . ' (name) VALUES (?)')->execute([$file]);
            echo "applied  {$file}\n";
            $count++;
        }
        echo $count === 0 ? "Nothing to migrate.\n" : "{$count} applied\n";
        return 0;
    } finally {
        $db->query('SELECT RELEASE_LOCK(' . $db->quote($lock) . ')');
    }
}

$args = array_slice($argv, 1);
$allowProduction = in_array('--allow-production', $args, true);
$args = array_values(array_filter($args, static fn (string $a): bool => $a !== '--allow-production'));
exit(match ($args[0] ?? 'up') {
    'status' => status(),
    'make' => make($args[1] ?? null),
    'up' => up($allowProduction),
    default => fail('Usage: php bin/migrate.php [status | make {name} | up] [--allow-production]'),
});
