#ifndef TARQ_TCP_SOCKET_H
#define TARQ_TCP_SOCKET_H

#include "tarq_network_socket.h"

#include <cstdint>
#include <netinet/in.h>
#include <openssl/types.h>

// Connection states; single values, tested one bit at a time.
enum {
    tcp_state_unconnected = 1,
    tcp_state_connecting = 2,
    tcp_state_ssl_connecting = 4,
    tcp_state_connected = 8,
};

// One IPv4 TCP client connection, optionally carrying TLS, driven without
// blocking or with blocking calls that wait up to a time-out in milliseconds
// (negative: no limit).
//
// Results: positive is success (1 for connects, a byte count for data), 0
// means nothing happened yet and the call may be repeated, -1 is a failure
// whose library error code is in read_error (reads) or error (the rest).
// start_nonblocking_connect returns the code itself.
//
// With TLS the server's certificate must chain to a trusted root and name
// the host given by set_ssl_host_name (also sent as SNI); without a host
// name it must name the peer's IP address.
//
// Every read off the descriptor, of the plain stream or beneath TLS of its
// records, is counted in wire_bytes_read and held under wire_read_limit.
class tarq_tcp_socket {
public:
    SSL* ssl = nullptr; // outlives a close; freed by the next TLS connect
    int ssl_enabled = 0;
    tarq_network_socket socket;
    sockaddr_in peer;
    int state = tcp_state_unconnected;
    int read_error = 0; // 0 after the peer's orderly close
    int error = 0;
    const char* ssl_host_name = nullptr; // heap copy
    // Bytes read off the descriptor since the connect began: with TLS the
    // records whole, as they crossed the wire (the handshake, padding,
    // alerts and messages after the handshake included), not the data they
    // carried.
    int64_t wire_bytes_read = 0;
    // Most bytes the connection reads off its descriptor (wire_bytes_read),
    // or negative for no limit; every connect clears it, so it is set once
    // connected.  Once they are read, a read that finds more fails with
    // socket_error_too_big (in read_error, or in error for a TLS write that
    // had to read) and the connection closed; the peer's close right at the
    // limit is still an orderly end.
    int64_t wire_read_limit = -1;

    tarq_tcp_socket() = default;
    tarq_tcp_socket(const tarq_tcp_socket&) = delete;
    tarq_tcp_socket& operator=(const tarq_tcp_socket&) = delete;
    ~tarq_tcp_socket();

    int enable_ssl();
    int disable_ssl();
    // The name the server's certificate must carry on the next TLS connect;
    // NULL clears it.
    void set_ssl_host_name(const char* name);

    int start_nonblocking_connect(sockaddr_in* address, int port);
    // The time-out bounds the TCP connect and the TLS handshake together; a
    // handshake still unfinished at its end fails with socket_error_timeout
    // and the connection closed.
    int blocking_connect(sockaddr_in* address, int port, int timeout_ms);
    int retry_nonblocking_connect();
    // Advances a pending TCP connect (not a TLS handshake); returns state.
    int get_connection_status();
    // Blocking (1): the handshake waits without a time-out.
    int ssl_try_connect(int blocking);
    int ssl_retry_connect();

    int nonblocking_read(char* buffer, int size);
    int blocking_read(char* buffer, int size, int timeout_ms);
    // One call writes at most once: a partial count is the caller's to finish.
    int nonblocking_write(const char* bytes, int count);
    int blocking_write(const char* bytes, int count, int timeout_ms);

    // Unconnected and closed; the ssl object stays.
    void disconnect_close();
    // Reports the oldest queued OpenSSL error with the given code.
    void notify_ssl_error(int code);

private:
    int wire_limit_reached = 0; // a read found bytes past wire_read_limit
    int read_wire(char* buffer, int size);
    int bind_ssl_to_socket();
    struct wire_bio; // the BIO through which the TLS records pass read_wire
    int fail_closed(int* field, int code);
    int blocking_handshake(long deadline, int timeout_ms);
    int set_peer_name();
    int finish_tcp_connect(int found, int blocking);
    int wait_for_transfer(int for_write, int timeout_ms, int* field);
    int ssl_transfer_failed(int result, int* field, const char* clean_close, const char* unexpected,
                            int with_error_line);
};

#endif
