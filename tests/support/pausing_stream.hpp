#pragma once
// A synchronous stream whose every other read finds no bytes (would_block), as a non-blocking
// socket's does between a peer's sends: a session read over it must pick up where it stopped.
#include <cstddef>

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

template <class Stream>
struct PausingStream {
    Stream& next;
    bool paused = false;

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
        paused = !paused;
        if (paused) {
            ec = boost::asio::error::would_block;
            return 0;
        }
        return next.read_some(buffers, ec);
    }

    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
        return next.write_some(buffers, ec);
    }

    // Declared so the type meets Beast's stream requirements; only the forms above are called.
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers);
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers);
};
