#pragma once

#include <array>
#include <string>
#include <string_view>

// The public base addresses of the remote services the back end calls, in one table.
//
// Tests and end-to-end runs point services at local fakes with the environment variable
// PAVENDOR_SERVICE_URLS: "name=address" pairs separated by commas or white space, for example
// "gemini=http://127.0.0.1:4100". An address is honoured only on a loopback host (127.0.0.0/8,
// localhost, [::1]); any other is refused with a warning and the public address stays, so that
// no environment can send a learner's texts or keys to a host of its choosing.
namespace pavendor::services::endpoints {

inline constexpr std::string_view kTarget = "pavendor_lib::services::endpoints";
inline constexpr std::string_view kOverrideVariable = "PAVENDOR_SERVICE_URLS";

enum class Service {
  Gemini,
  FreeDictionary,
  Wiktionary,
  WiktionarySite,
  MyMemory,
  GoogleTranslate,
};

struct Endpoint {
  Service service;
  std::string_view name;      // the service's name in PAVENDOR_SERVICE_URLS
  std::string_view base_url;  // https, without a trailing "/"
};

inline constexpr std::array<Endpoint, 6> kEndpoints{{
    {Service::Gemini, "gemini", "https://generativelanguage.googleapis.com"},
    {Service::FreeDictionary, "free-dictionary", "https://api.dictionaryapi.dev"},
    {Service::Wiktionary, "wiktionary", "https://en.wiktionary.org"},
    // Not called: the page a Wiktionary entry links to as its source.
    {Service::WiktionarySite, "wiktionary-site", "https://en.wiktionary.org"},
    {Service::MyMemory, "mymemory", "https://api.mymemory.translated.net"},
    // The unofficial endpoint that the translation and the Uzbek senses share.
    {Service::GoogleTranslate, "google-translate", "https://translate.googleapis.com"},
}};

// The service's base address without a trailing "/": its loopback override, else the public
// address of the table. Reads the environment at every call; never fails.
std::string base_url(Service service);

}  // namespace pavendor::services::endpoints
