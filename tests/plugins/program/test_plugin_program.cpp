// A plug-in program for the supervision tests: it prints what it was started with and answers GET requests with
// status 200 on 127.0.0.1:<port>, behaving as the mode (first argument) asks.
//   healthy <port>            answers until it is ended
//   ignore-term <port>        the same, but SIGTERM only prints "term"
//   never-healthy             never listens
//   exit-on-file <port> <f>   answers until file <f> exists, then exits by itself
//   flood <port>              writes 6 MiB to standard output and 6 MiB to standard error, then answers
//   wrapper <port>            starts a child that ignores SIGTERM and sleeps, then answers
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int listenOn(int port)
{
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(server, 16) != 0) {
        std::perror("listen");
        std::exit(3);
    }
    return server;
}

void answer(int client)
{
    char buffer[4096];
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::read(client, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        request.append(buffer, static_cast<size_t>(got));
    }
    static const char reply[] =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\nConnection: close\r\n\r\n"
        "{\"status\":\"ok\"}";
    [[maybe_unused]] const ssize_t sent = ::write(client, reply, sizeof reply - 1);
    ::close(client);
}

[[noreturn]] void serve(int server, const char *exitFile)
{
    while (true) {
        struct stat info {};
        if (exitFile && ::stat(exitFile, &info) == 0) {
            std::exit(0);
        }
        pollfd waiting{server, POLLIN, 0};
        if (::poll(&waiting, 1, 20) > 0) {
            const int client = ::accept(server, nullptr, nullptr);
            if (client >= 0) {
                answer(client);
            }
        }
    }
}

void flood(FILE *stream, char fill)
{
    std::string block(64 * 1024, fill);
    for (int i = 0; i < 96; ++i) {
        std::fwrite(block.data(), 1, block.size(), stream);
    }
    std::fflush(stream);
}

void printStart(int argc, char **argv)
{
    char folder[4096] = {};
    const char *id = std::getenv("KESTRIX_PLUGIN_ID");
    const char *state = std::getenv("KESTRIX_PLUGIN_STATE_DIR");
    const char *extra = std::getenv("TEST_PLUGIN_VALUE");
    std::printf("pid=%d\nid=%s\nstate=%s\nvalue=%s\ncwd=%s\n", int(::getpid()), id ? id : "", state ? state : "",
                extra ? extra : "", ::getcwd(folder, sizeof folder) ? folder : "");
    for (int i = 1; i < argc; ++i) {
        std::printf("arg=%s\n", argv[i]);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    printStart(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    const int port = argc > 2 ? std::atoi(argv[2]) : 0;
    if (mode == "never-healthy") {
        while (true) {
            ::pause();
        }
    }
    const int server = listenOn(port);
    if (mode == "ignore-term") {
        std::signal(SIGTERM, [](int) { [[maybe_unused]] const ssize_t n = ::write(1, "term\n", 5); });
    } else if (mode == "flood") {
        flood(stdout, 'o');
        flood(stderr, 'e');
    } else if (mode == "wrapper") {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(server);
            std::signal(SIGTERM, SIG_IGN);
            while (true) {
                ::pause();
            }
        }
        std::printf("child=%d\n", int(child));
        std::fflush(stdout);
    }
    serve(server, mode == "exit-on-file" && argc > 3 ? argv[3] : nullptr);
}
