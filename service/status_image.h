#pragma once
#include "platform/http.h"

// Writes the status image as the whole reply; the server then sends it with status 200.
void generateImageAndRespond(http::Reply& res);
