// A real ser2net on the loopback for tests of remote ports: it serves two pseudo-terminals
// of its own, one over telnet with COM-PORT-OPTION and one as raw TCP, on ports free when
// it starts, from a configuration in a temporary folder (never the machine's own). The
// test holds the device end of each line.
#pragma once

#include "tests/support/Loopback.h"
#include "tests/support/NullModemPair.h"

#include <cstdint>
#include <memory>
#include <string>

namespace testsupport {

class SerialServer {
public:
    // Whether ser2net is installed; tests skip without it.
    static bool Available();
    // Starts it; throws std::runtime_error when it cannot be made to listen.
    SerialServer();
    ~SerialServer();
    SerialServer(const SerialServer&) = delete;
    SerialServer& operator=(const SerialServer&) = delete;

    // "rfc2217://127.0.0.1:PORT" and "tcp://127.0.0.1:PORT".
    std::string Rfc2217Name() const;
    std::string TcpName() const;
    std::uint16_t Rfc2217Port() const { return rfc2217Port_; }
    std::uint16_t TcpPort() const { return tcpPort_; }
    // The device ends of the served lines.
    NullModemPair& Rfc2217Line() { return *rfc2217Line_; }
    NullModemPair& TcpLine() { return *tcpLine_; }

    // Until the server has closed the served lines after its last connection: it does so
    // a moment after the client has gone, and turns a new connection away meanwhile.
    void WaitUntilReleased() const;
    // Ends the server (its connections close) and starts it again on the same ports.
    void Stop();
    void Start();
    bool Running() const { return pid_ > 0; }

private:
    bool Launch();
    bool Listening() const;

    std::string folder_;
    std::unique_ptr<NullModemPair> rfc2217Line_;
    std::unique_ptr<NullModemPair> tcpLine_;
    std::uint16_t rfc2217Port_ = 0;
    std::uint16_t tcpPort_ = 0;
    int pid_ = -1;
};

} // namespace testsupport
