// What a failed connect means for the user: a probe of the internet
// connection (an HTTP GET of a captive-portal test page with a 4 s limit,
// answered as a Connectivity) and the user's message built from the connect's
// error and that answer. Neither fails; both keep no state, and several
// probes may run at once on any threads. The probe blocks its caller.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"
#include "ftp/ftp_error.h"

namespace tvl::ftp::diagnose {

enum class Connectivity { Online, CaptivePortal, Offline, Unknown };

// The probe page: plain HTTP, answering a small page titled "success". The
// address is configuration; the default is the project's own probe host.
struct ProbeSettings {
  std::string url = "http://probe.tarnsvale.cloud/hotspot-detect.html";
  long timeout_ms = 4000;
};

Connectivity diagnose_connection(const ProbeSettings& settings = {});

// Classifies a probe answer: status and body as received.
Connectivity classify_answer(long status, const std::string& body);

struct FailureMessage {
  std::string message;  // the text for the user
  std::string detail;   // the whole error chain
};

FailureMessage connect_failure_message(const ConnectFailure& failure, Connectivity connectivity);
// For an error that carries no FtpError.
FailureMessage connect_failure_message(const Error& error, Connectivity connectivity);

}  // namespace tvl::ftp::diagnose
