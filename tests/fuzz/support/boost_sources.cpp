// Boost's JSON and URL libraries, compiled into the fuzz build with its instrumentation.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
