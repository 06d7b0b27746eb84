#pragma once
// A loopback EC2 Query API endpoint behind the CONNECT proxy and test CA of https_peer: every
// request's signature is recomputed by botocore (Debian's python3-botocore, one long-running
// process) and compared; the answers are AWS's documented XML, scripted by each test per request.
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peers/https_peer.hpp"

namespace peers {

struct AwsCredentials {
  std::string key, secret;
  std::optional<std::string> token;
};

struct Ec2Request {
  std::string region;                         // from the endpoint host
  std::map<std::string, std::string> params;  // the query, decoded
  HttpRequest raw;
  bool signature_ok = false;
  int order = 0;  // arrival, from 1
};

// AWS's documented replies.
struct Ec2Instance {
  std::string id, zone, name, ip;
  std::vector<std::pair<std::string, std::string>> tags;
};
std::string ec2_regions_reply(const std::vector<std::string>& regions);
std::string ec2_instances_reply(const std::vector<Ec2Instance>& instances, const std::string& next_token = "");
HttpAnswer ec2_error(int status, const std::string& code, const std::string& message);  // Response/Errors/Error
HttpAnswer ec2_plain_error(int status, const std::string& code, const std::string& message);  // ErrorResponse/Error

class Ec2Endpoint {
 public:
  using Script = std::function<HttpAnswer(const Ec2Request&)>;
  Ec2Endpoint(const std::filesystem::path& dir, AwsCredentials credentials, const std::vector<std::string>& regions);
  ~Ec2Endpoint();
  Ec2Endpoint(const Ec2Endpoint&) = delete;
  Ec2Endpoint& operator=(const Ec2Endpoint&) = delete;

  // The core's environment: our proxy for HTTPS, our CA as the trusted certificates.
  std::vector<std::string> env() const;
  // Forgets what was seen and answers with `script` from now on.
  void script(Script script);
  std::vector<Ec2Request> seen() const;
  // The most requests read and not yet answered at once.
  int most_in_flight() const;
  // The number of requests that had arrived when request `order` was answered.
  int arrived_when_answered(int order) const;
  // Holds each of the first `n` answers until `n` requests are in flight together, or a long
  // wait passed.
  void hold_until_in_flight(int n);

 private:
  HttpAnswer answer(const HttpRequest& r);
  bool check_signature(const Ec2Request& r);

  AwsCredentials credentials_;
  mutable std::mutex m_;
  std::condition_variable changed_;
  Script script_;
  std::vector<Ec2Request> seen_;
  std::map<int, int> arrived_when_answered_;
  int in_flight_ = 0, most_ = 0, hold_for_ = 0;
  std::mutex oracle_m_;
  FILE* to_oracle_ = nullptr;
  FILE* from_oracle_ = nullptr;
  int oracle_pid_ = -1;
  TestCa ca_;
  HttpsPeer https_;
  ConnectProxy proxy_;
};

}  // namespace peers
