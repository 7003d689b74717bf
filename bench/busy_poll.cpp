// Reads a serial device by polling it without sleeping, for a given time: the reference the
// receiver's CPU use is measured against. Usage: busy_poll DEVICE SECONDS
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: busy_poll DEVICE SECONDS\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
    long long bytes = 0;
    char buffer[256];
    while (std::chrono::steady_clock::now() < end) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            bytes += n;
    }
    std::printf("%lld\n", bytes);
    return 0;
}
