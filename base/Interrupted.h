#pragma once

#include <cerrno>

namespace tamvid {

// The one retry of a system call that a signal interrupted: runs call() again for as
// long as it fails with EINTR, and returns its first other result (errno then says why
// when it failed). Every read and write of the program goes through it.
template <typename Call>
auto retryInterrupted(Call call) -> decltype(call())
{
    for (;;) {
        const auto result = call();
        if (!(result < 0 && errno == EINTR))
            return result;
    }
}

} // namespace tamvid
