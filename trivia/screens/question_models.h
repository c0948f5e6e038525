// The question screen's models: the screen model the controller fills in place, one card model per
// question, and the two enumerations of a question's kind.
//
//   auto& model = questionScreen->GetModel();
//   model.QuestionsData.clear();
//   model.QuestionsData.push_back(card);      // a QuestionCardModel per question, in display order
//   questionScreen->SetModel(model);          // builds the cards
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/reflect.h"
#include "platform/texture.h"
#include "trivia/backend/records.h"
#include "trivia/screens/game_state.h"

namespace kv::trivia {

enum class QuestionType : int32_t { Text = 0, Image = 1, Video = 2, Numerical = 3 };
// Declared for the backend's vocabulary; the cards do not read it.
enum class OptionType : int32_t { MultipleChoice = 0, Input = 1 };

// The name of a picture for dumps: the texture's own name, null for none.
inline Json PictureJson(const TexturePtr& texture) {
  return texture ? Json(texture->name) : Json(nullptr);
}

// Fields named after their enumeration spell the type with its namespace: inside the struct the bare
// name means the field.
struct QuestionCardModel {
  std::string QuestionTitle;  // "Question 2 of 5", written by the screen
  bool IsRoundOver = false;   // copied from the screen model by the screen
  std::string QuestionUUID;   // sent with every answer
  std::string QuestionText;
  trivia::QuestionType QuestionType = trivia::QuestionType::Text;
  trivia::OptionType OptionType = trivia::OptionType::MultipleChoice;
  bool IsTieBreaker = false;
  std::string Question;
  std::string ImageURL;
  std::string VideoURL;
  int32_t PointValue = 0;
  bool IsNumerical = false;
  std::vector<Questions::Choice> Options;  // Key, Text and IsCorrect are what the card reads
  bool IsAnswered = false;
  int32_t UserChoice = -1;
  int32_t CorrectChoice = 0;
  std::string CorrectNumericalAnswer;  // decimal text
  std::string UserNumericalAnswer;     // the flow never fills it: the guess shows "-" until applied
  bool IsMedia = false;
  bool HasCorrectAnswer = false;  // the backend has revealed the correct answer
  std::string UserAnswer;

  KV_REFLECT_MODEL(QuestionCardModel, t.Field("QuestionTitle", &Self::QuestionTitle);
                   t.Field("IsRoundOver", &Self::IsRoundOver); t.Field("QuestionUUID", &Self::QuestionUUID);
                   t.Field("QuestionText", &Self::QuestionText); t.Field("QuestionType", &Self::QuestionType);
                   t.Field("OptionType", &Self::OptionType); t.Field("IsTieBreaker", &Self::IsTieBreaker);
                   t.Field("Question", &Self::Question); t.Field("ImageURL", &Self::ImageURL);
                   t.Field("VideoURL", &Self::VideoURL); t.Field("PointValue", &Self::PointValue);
                   t.Field("IsNumerical", &Self::IsNumerical); t.Field("Options", &Self::Options);
                   t.Field("IsAnswered", &Self::IsAnswered); t.Field("UserChoice", &Self::UserChoice);
                   t.Field("CorrectChoice", &Self::CorrectChoice);
                   t.Field("CorrectNumericalAnswer", &Self::CorrectNumericalAnswer);
                   t.Field("UserNumericalAnswer", &Self::UserNumericalAnswer);
                   t.Field("IsMedia", &Self::IsMedia); t.Field("HasCorrectAnswer", &Self::HasCorrectAnswer);
                   t.Field("UserAnswer", &Self::UserAnswer);)
};

struct QuestionsScreenModel {
  GameState CurrentGameState = GameState::PreGame;  // not read by the screen
  TexturePtr SponsorImg;                            // not read by the screen
  std::string SponsorURL;                           // the season prize picture of the round list
  std::vector<QuestionCardModel> QuestionsData;     // display order
  bool IsRoundOver = false;                         // false: answerable cards; true: the round-over view

  KV_REFLECT_MODEL(QuestionsScreenModel, t.Field("CurrentGameState", &Self::CurrentGameState);
                   t.Computed("SponsorImg", [](const Self& m) { return PictureJson(m.SponsorImg); });
                   t.Field("SponsorURL", &Self::SponsorURL); t.Field("QuestionsData", &Self::QuestionsData);
                   t.Field("IsRoundOver", &Self::IsRoundOver);)
};

}  // namespace kv::trivia

KV_ENUM_NAMES(kv::trivia::QuestionType, "Text", "Image", "Video", "Numerical")
KV_ENUM_NAMES(kv::trivia::OptionType, "MultipleChoice", "Input")
