// Cloud provider APIs on loopback for the real core: a test CA made with openssl, one HTTPS
// server for the API host names whose answers the test sets, and an HTTP CONNECT proxy that
// tunnels every host to it, so the core keeps the real names and checks the certificate.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer as createHttp } from "node:http";
import { createServer as createHttps } from "node:https";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

const ssl = (dir, ...args) => execFileSync("openssl", args, { cwd: dir, stdio: ["ignore", "ignore", "pipe"] });

// A CA (ca.pem) and a server certificate (api.pem, api.key) for `names`, written into `dir`.
export function issue(dir, names) {
  ssl(dir, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Quenvel test cloud CA");
  ssl(dir, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "api.key", "-out", "api.csr", "-subj", "/CN=" + names[0]);
  writeFileSync(join(dir, "api.ext"), "subjectAltName=" + names.map((n) => "DNS:" + n).join(",") + "\n");
  ssl(dir, "x509", "-req", "-in", "api.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "api.pem", "-days", "2", "-extfile", "api.ext");
}

const listen = (server) => new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));

// `answer(request)` gives {status, body, type} for each request: {host, path, headers}.
export async function startCloudApi(names, answer) {
  const dir = mkdtempSync(join(tmpdir(), "quenvel-cloud-api-"));
  issue(dir, names);
  const requests = [];
  let handler = answer;
  const https = createHttps({ key: readFileSync(join(dir, "api.key")), cert: readFileSync(join(dir, "api.pem")) }, (req, res) => {
    const r = { host: req.headers.host, path: req.url, headers: req.headers };
    requests.push(r);
    const a = handler(r);
    res.writeHead(a.status ?? 200, { "Content-Type": a.type ?? "application/json" });
    res.end(a.body ?? "");
  });
  const httpsPort = await listen(https);
  const proxy = await startTunnelProxy(httpsPort);
  const proxyUrl = proxy.url;
  return {
    requests,
    answer: (next) => {
      handler = next;
    },
    // The core's environment: our proxy for HTTPS, our CA as the trusted certificates.
    env: { https_proxy: proxyUrl, HTTPS_PROXY: proxyUrl, no_proxy: "", NO_PROXY: "", all_proxy: "", ALL_PROXY: "", SSL_CERT_FILE: join(dir, "ca.pem"), SSL_CERT_DIR: "" },
    async stop() {
      https.closeAllConnections?.();
      await Promise.all([new Promise((r) => https.close(r)), proxy.stop()]);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// An HTTP CONNECT proxy that tunnels every host (or only the `hosts` given) to the server on
// `port` of 127.0.0.1.
export async function startTunnelProxy(port, hosts) {
  const proxy = createHttp();
  const sockets = new Set();
  proxy.on("connect", (req, client, head) => {
    if (hosts && !hosts.includes(req.url.replace(/:\d+$/, ""))) {
      client.on("error", () => {});
      return client.end("HTTP/1.1 403 Forbidden\r\n\r\n");
    }
    const upstream = connect(port, "127.0.0.1", () => {
      client.write("HTTP/1.1 200 Connection established\r\n\r\n");
      upstream.write(head);
      upstream.pipe(client);
      client.pipe(upstream);
    });
    for (const s of [client, upstream]) {
      sockets.add(s);
      s.on("error", () => {});
      s.on("close", () => sockets.delete(s));
    }
  });
  const proxyPort = await listen(proxy);
  return {
    url: "http://127.0.0.1:" + proxyPort,
    stop() {
      for (const s of sockets) s.destroy();
      return new Promise((r) => proxy.close(r));
    },
  };
}
