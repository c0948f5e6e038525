/*
 * Builds each POST body as a JSON object and turns it into text with WriteJson. The ordered JSON
 * type keeps keys in insertion order, so reordering the assignments changes the body sent; inner
 * objects are filled first, then moved into the outer one.
 */
#include "trivia/backend/request_bodies.h"

#include "platform/json.h"

namespace kv::trivia {

namespace {

using Json = nlohmann::ordered_json;

// nlohmann takes std::string, not string_view.
std::string S(std::string_view s) {
  return std::string(s);
}

}  // namespace

std::string TicketExchangeBody(std::string_view sso_ticket, std::string_view ticket_url,
                               std::string_view server) {
  Json ums = Json::object();
  ums["Ticket"] = S(sso_ticket);
  Json url = Json::object();
  url["raw"] = S(ticket_url);
  // An explicit array, so that a single host still goes out as a list.
  url["host"] = Json::array({S(server)});
  url["path"] = Json::array({"ticket"});
  Json body = Json::object();
  body["UMS"] = std::move(ums);
  body["url"] = std::move(url);
  return WriteJson(body);
}

std::string UserAvailableBody(std::string_view username) {
  Json body = Json::object();
  body["UserName"] = S(username);
  return WriteJson(body);
}

// An empty argument still gets its key, with an empty string as value.
std::string ProfileBody(std::string_view username, std::string_view first_name, std::string_view last_name,
                        std::string_view birthdate, std::string_view email) {
  Json profile = Json::object();
  profile["UserName"] = S(username);
  profile["FirstName"] = S(first_name);
  profile["LastName"] = S(last_name);
  profile["Birthdate"] = S(birthdate);
  profile["Email"] = S(email);
  Json body = Json::object();
  body["Profile"] = std::move(profile);
  return WriteJson(body);
}

std::string AnswerBody(std::string_view question_uuid, std::string_view answer, bool is_numerical) {
  Json inner = Json::object();
  inner["QuestionUUID"] = S(question_uuid);
  // The value stays text even for numbers: 42 with is_numerical true gives "Answer":"42".
  inner[is_numerical ? "Answer" : "ChoiceKey"] = S(answer);
  Json body = Json::object();
  body["Answer"] = std::move(inner);
  return WriteJson(body);
}

}  // namespace kv::trivia
