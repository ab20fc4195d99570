#include "qh_testkit/status_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

int connect_to(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string read_all(int fd) {
  std::string out;
  char buf[256];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST(StatusServer, RecordsTheRequestThenSendsThePiecesAndCloses) {
  qh_testkit::StatusServer server({.pieces = {{"\x05"}, {"abcde", std::chrono::milliseconds(5)}}});
  const int fd = connect_to(server.port());
  ASSERT_GE(fd, 0);
  // The explicit sizes keep the zero bytes, at which a plain literal would be cut off.
  const std::string request = std::string("\x03\x00\x01\x02", 4) + std::string("\x01\x00", 2);
  ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  // read_all returns only once the server closes, so this checks the ending too. The literal is
  // split because \x05 would otherwise take the letters after it as hex digits.
  EXPECT_EQ(read_all(fd), "\x05" "abcde");
  close(fd);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0], request);
}

TEST(StatusServer, AnswerFramingAndVarInts) {
  EXPECT_EQ(qh_testkit::status_varint(-1), "\xff\xff\xff\xff\x0f");
  EXPECT_EQ(qh_testkit::status_varint(300), "\xac\x02");
  EXPECT_EQ(qh_testkit::status_answer("{}"), std::string("\x04\x00\x02{}", 5));
  EXPECT_EQ(connect_to(qh_testkit::closed_loopback_port()), -1);
}

}  // namespace

}  // namespace QH_TEST_FILE
