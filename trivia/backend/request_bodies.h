// JSON bodies of the backend's POST requests, keys in the order the backend expects. Every text is
// escaped by the JSON writer, so a username with quotes, backslashes or line breaks stays valid JSON.
#pragma once

#include <string>
#include <string_view>

namespace kv::trivia {

// {"UMS":{"Ticket":sso},"url":{"raw":ticket_url,"host":[server],"path":["ticket"]}}
std::string TicketExchangeBody(std::string_view sso_ticket, std::string_view ticket_url,
                               std::string_view server);

// {"UserName":username}
std::string UserAvailableBody(std::string_view username);

// {"Profile":{"UserName":..,"FirstName":..,"LastName":..,"Birthdate":..,"Email":..}}
std::string ProfileBody(std::string_view username, std::string_view first_name, std::string_view last_name,
                        std::string_view birthdate, std::string_view email);

// {"Answer":{"QuestionUUID":uuid,"Answer":answer}} for a numerical question, else
// {"Answer":{"QuestionUUID":uuid,"ChoiceKey":answer}}.
std::string AnswerBody(std::string_view question_uuid, std::string_view answer, bool is_numerical);

}  // namespace kv::trivia
