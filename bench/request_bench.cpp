/*
 * Times whole HTTP exchanges over an in-memory Beast test stream. Each run writes 64 copies of one
 * request back to back into the server side and closes the far side. serveConnection then reads,
 * routes, handles and writes each reply before returning. Throughput is counted per request, for
 * the root path and for /app_check with a Referer header.
 */
#include <benchmark/benchmark.h>

#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

#include "bench/discard_log.h"
#include "platform/http_session.hpp"
#include "service/routes.h"

namespace {

constexpr int pipelined = 64;

// One connection carrying `pipelined` copies of `request`: reading, routing, handling, writing.
void serve(benchmark::State& state, const std::string& request) {
    discardLog();
    const http::RouteTable routes = routeTable();
    std::string input;
    for (int i = 0; i < pipelined; ++i) input += request;
    for (auto _ : state) {
        boost::asio::io_context ioc;
        boost::beast::test::stream server(ioc), client(ioc);
        server.connect(client);
        server.append(input);
        // With the client side closed, reading ends after the last buffered request instead of
        // waiting for more.
        server.close_remote();
        http::serveConnection(server, routes, "127.0.0.1:40000");
        benchmark::DoNotOptimize(client.str().size());
    }
    // Items are requests: iterations times 64.
    state.SetItemsProcessed(state.iterations() * pipelined);
}

void BM_ServeRoot(benchmark::State& state) {
    serve(state, "GET / HTTP/1.1\r\nHost: 127.0.0.1:19170\r\nUser-Agent: bench\r\nAccept: */*\r\n\r\n");
}

void BM_ServeAppCheck(benchmark::State& state) {
    serve(state,
          "GET /app_check HTTP/1.1\r\nHost: 127.0.0.1:19170\r\nUser-Agent: bench\r\nAccept: */*\r\n"
          "Referer: https://www.zovarov.com/x\r\n\r\n");
}

}  // namespace

BENCHMARK(BM_ServeRoot);
BENCHMARK(BM_ServeAppCheck);
