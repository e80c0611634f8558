// Makes writes to regular files beyond a size fail (EFBIG) for one scope. Tests of failing writes
// use it because CI runs as root, which file modes do not stop.
#pragma once

#include <csignal>
#include <sys/resource.h>

namespace pelun::sulvo::test
{

class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit (rlim_t maxBytes)
    {
        ::getrlimit (RLIMIT_FSIZE, &old);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        auto limited = old;
        limited.rlim_cur = maxBytes;
        ::setrlimit (RLIMIT_FSIZE, &limited);
    }
    ~ScopedFileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &old);
        std::signal (SIGXFSZ, previousHandler);
    }

    ScopedFileSizeLimit (const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator= (const ScopedFileSizeLimit&) = delete;

private:
    rlimit old {};
    void (*previousHandler) (int) = nullptr;
};

} // namespace pelun::sulvo::test
