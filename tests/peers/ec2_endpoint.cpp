#include "peers/ec2_endpoint.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace peers {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + xml_escape(text) + "</" + name + ">";
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::map<std::string, std::string> query_of(std::string_view target) {
  std::map<std::string, std::string> out;
  const auto q = target.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    out[percent_decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1));
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
  }
  return out;
}

// 20250820T130509Z as seconds since 1970, -1 when it is not one.
long long amz_seconds(const std::string& date) {
  std::tm tm{};
  if (date.size() != 16 || !strptime(date.c_str(), "%Y%m%dT%H%M%SZ", &tm)) return -1;
  return static_cast<long long>(timegm(&tm));
}

constexpr std::string_view kNs = R"( xmlns="http://ec2.amazonaws.com/doc/2016-11-15/")";

}  // namespace

std::string ec2_regions_reply(const std::vector<std::string>& regions) {
  std::string items;
  for (const auto& r : regions)
    items += "<item>" + element("regionName", r) + element("regionEndpoint", "ec2." + r + ".amazonaws.com") +
             element("optInStatus", "opt-in-not-required") + "</item>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DescribeRegionsResponse" + std::string(kNs) + ">" +
         element("requestId", "59dbff89-35bd-4eac-99ed-be587EXAMPLE") + "<regionInfo>" + items +
         "</regionInfo></DescribeRegionsResponse>";
}

std::string ec2_instances_reply(const std::vector<Ec2Instance>& instances, const std::string& next_token) {
  std::string reservations;
  for (const auto& i : instances) {
    std::string tags;
    if (!i.name.empty()) tags += "<item>" + element("key", "Name") + element("value", i.name) + "</item>";
    for (const auto& [k, v] : i.tags) tags += "<item>" + element("key", k) + element("value", v) + "</item>";
    reservations += "<item>" + element("reservationId", "r-" + i.id) + element("ownerId", "123456789012") +
                    "<instancesSet><item>" + element("instanceId", i.id) + element("imageId", "ami-0abcdef1234567890") +
                    "<instanceState><code>16</code><name>running</name></instanceState>" +
                    element("privateIpAddress", "10.0.0.12") + (i.ip.empty() ? "" : element("ipAddress", i.ip)) +
                    "<placement>" + element("availabilityZone", i.zone) + "</placement>" +
                    element("platformDetails", "Linux/UNIX") + "<tagSet>" + tags +
                    "</tagSet></item></instancesSet></item>";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DescribeInstancesResponse" + std::string(kNs) + ">" +
         element("requestId", "8f7724cf-496f-496e-8fe3-example") + "<reservationSet>" + reservations + "</reservationSet>" +
         (next_token.empty() ? "" : element("nextToken", next_token)) + "</DescribeInstancesResponse>";
}

HttpAnswer ec2_error(int status, const std::string& code, const std::string& message) {
  return {status,
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Response><Errors><Error>" + element("Code", code) +
              element("Message", message) + "</Error></Errors>" + element("RequestID", "ea966190-f9aa-478e-9ede-example") +
              "</Response>",
          "text/xml;charset=UTF-8"};
}

HttpAnswer ec2_plain_error(int status, const std::string& code, const std::string& message) {
  return {status,
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ErrorResponse><Error>" + element("Code", code) +
              element("Message", message) + "</Error></ErrorResponse>",
          "text/xml;charset=UTF-8"};
}

Ec2Endpoint::Ec2Endpoint(const fs::path& dir, AwsCredentials credentials, const std::vector<std::string>& regions)
    : credentials_(std::move(credentials)),
      ca_(dir, "aws-ca"),
      https_(ca_.issue("ec2",
                       [&] {
                         std::vector<std::string> names;
                         for (const auto& r : regions)
                           names.push_back("ec2." + r + ".amazonaws.com" + (r.starts_with("cn-") ? ".cn" : ""));
                         return names;
                       }()),
             [this](const HttpRequest& r) { return answer(r); }),
      proxy_(https_.port()) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const fs::path oracle = fs::path(QUENVEL_TEST_FIXTURES).parent_path() / "peers" / "aws_sigv4_oracle.py";
  oracle_pid_ = ::fork();
  if (oracle_pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execl("/usr/bin/python3", "python3", oracle.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  to_oracle_ = ::fdopen(in[1], "w");
  from_oracle_ = ::fdopen(out[0], "r");
}

Ec2Endpoint::~Ec2Endpoint() {
  {
    std::lock_guard lk(m_);
    hold_for_ = 0;
  }
  changed_.notify_all();
  if (to_oracle_) ::fclose(to_oracle_);  // the oracle ends at the end of its input
  if (from_oracle_) ::fclose(from_oracle_);
  if (oracle_pid_ > 0) ::waitpid(oracle_pid_, nullptr, 0);
}

std::vector<std::string> Ec2Endpoint::env() const {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(proxy_.port());
  return {"https_proxy=" + proxy, "HTTPS_PROXY=" + proxy, "no_proxy=", "NO_PROXY=", "all_proxy=", "ALL_PROXY=",
          "SSL_CERT_FILE=" + ca_.cert().string(), "SSL_CERT_DIR="};
}

void Ec2Endpoint::script(Script script) {
  std::lock_guard lk(m_);
  script_ = std::move(script);
  seen_.clear();
  arrived_when_answered_.clear();
  most_ = 0;
  hold_for_ = 0;
  https_.clear();
  proxy_.clear();
}

std::vector<Ec2Request> Ec2Endpoint::seen() const {
  std::lock_guard lk(m_);
  return seen_;
}

int Ec2Endpoint::most_in_flight() const {
  std::lock_guard lk(m_);
  return most_;
}

int Ec2Endpoint::arrived_when_answered(int order) const {
  std::lock_guard lk(m_);
  auto it = arrived_when_answered_.find(order);
  return it == arrived_when_answered_.end() ? -1 : it->second;
}

void Ec2Endpoint::hold_until_in_flight(int n) {
  std::lock_guard lk(m_);
  hold_for_ = n;
}

bool Ec2Endpoint::check_signature(const Ec2Request& r) {
  const auto& h = r.raw.headers;
  auto header = [&](const char* name) { return h.contains(name) ? h.at(name) : std::string(); };
  const std::string target = r.raw.target;
  json a = {{"host", header("host")},
            {"query", target.starts_with("/?") ? target.substr(2) : std::string("-")},
            {"key", credentials_.key},
            {"secret", credentials_.secret},
            {"time", amz_seconds(header("x-amz-date"))},
            {"region", r.region}};
  // The token is signed only when the request carries it, and it must be ours.
  if (h.contains("x-amz-security-token")) {
    if (!credentials_.token || header("x-amz-security-token") != *credentials_.token) return false;
    a["token"] = *credentials_.token;
  }
  std::lock_guard lk(oracle_m_);
  std::fputs((a.dump() + "\n").c_str(), to_oracle_);
  std::fflush(to_oracle_);
  std::string line;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, from_oracle_)) {
    line += buf;
    if (line.ends_with('\n')) break;
  }
  const json signed_headers = json::parse(line, nullptr, false);
  return signed_headers.is_object() && signed_headers.value("Authorization", "") == header("authorization") &&
         signed_headers.value("X-Amz-Date", "") == header("x-amz-date");
}

HttpAnswer Ec2Endpoint::answer(const HttpRequest& raw) {
  Ec2Request r;
  r.raw = raw;
  r.params = query_of(raw.target);
  const std::string host = raw.headers.contains("host") ? raw.headers.at("host") : "";
  if (host.starts_with("ec2.")) r.region = host.substr(4, host.find(".amazonaws.com") - 4);
  r.signature_ok = check_signature(r);
  Script script;
  {
    std::unique_lock lk(m_);
    r.order = static_cast<int>(seen_.size()) + 1;
    seen_.push_back(r);
    most_ = std::max(most_, ++in_flight_);
    changed_.notify_all();
    changed_.wait_for(lk, std::chrono::seconds(20), [&] { return in_flight_ >= hold_for_ || r.order > hold_for_; });
    script = script_;
  }
  HttpAnswer out = !r.signature_ok ? ec2_error(401, "AuthFailure", "The request signature does not match.")
                   : script      ? script(r)
                                 : ec2_error(400, "InvalidAction", "No answer scripted.");
  std::lock_guard lk(m_);
  --in_flight_;
  arrived_when_answered_[r.order] = static_cast<int>(seen_.size());
  return out;
}

}  // namespace peers
