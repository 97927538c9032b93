// The page's request gate: every request passes it before anything else
// is done with it. The server answers to its own addresses only (Host), to
// the page that carries this run's key (a cookie set from the address
// printed), changes nothing for another site's page (Origin) and nothing
// but by POST; every answer carries the headers that keep it from other
// sites' pages. (How much of a request is read, and how long it may take:
// guarded_server.h.)
#pragma once

#include <httplib.h>

#include <string>

#include "gui/server_state.h"

// The headers on every answer: a content security policy for the page's own
// files only, and no framing, sniffing or referrer. No CORS header, ever.
httplib::Headers gate_headers();

// Screens a request: Handled (refused, or the key taken from the address
// and the page sent on) or Unhandled (let through to the routes).
httplib::Server::HandlerResponse gate_screen(GuiServer& gui, const httplib::Request& req,
                                             httplib::Response& res);

// A refusal: the status and why, as text.
void gate_refuse(httplib::Response& res, int status, const char* why);

// Compares a key given with this run's in time that depends on the lengths only.
bool gate_same_secret(const std::string& given, const std::string& secret);
