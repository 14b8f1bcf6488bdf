// The player's lines: each reason's text with its slot filled, and the
// status line that says the installed game starts anyway.
#include "launcher/player_messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/download_line.h"
#include "launcher/launcher_update.h"
#include "util/buffer.h"

// Holds the launcher's player texts to exact literals, first in English and then in six shipped
// languages. Most tests give a reason or a problem code with a detail to an append function, then
// check both its return value and the text left in the Buffer. The language tests change settings
// of the whole process (LANGUAGE, the catalog folder, the current language) and go back to "C"
// afterwards, because the English literals in the other tests depend on that.
TEST(player_messages, update_failure_lines_name_the_reason_in_plain_words) {
  struct scenario {
    int reason;
    const char *detail;
    std::string line;
  };
  // A detail is used only where the text has a slot: the disk-full row passes "ignored" and the
  // word must not show up. With player_cannot_update the detail is the whole cause, not an
  // addition in brackets.
  const scenario scenarios[] = {
      {player_no_server, nullptr, "Update skipped: no update server is set. Starting the installed game."},
      {player_server_unreachable, nullptr,
       "Update failed: the update server could not be reached. Starting the installed game."},
      {player_list_refused, "unknown key",
       "Update failed: the update list was refused (unknown key). Starting the installed game."},
      {player_download_failed, "wrong size",
       "Update failed: a download failed (wrong size). Starting the installed game."},
      {player_disk_full, "ignored", "Update failed: the disk is full. Starting the installed game."},
      {player_cannot_update, "the update trust file cannot be read",
       "Update failed: the update trust file cannot be read. Starting the installed game."},
  };
  for (const scenario &s : scenarios) {
    SCOPED_TRACE(s.line);
    Buffer out;
    EXPECT_EQ(1, launcher_append_update_failure_line(&out, s.reason, s.detail));
    // The line is a std::string, so this compares characters and not two addresses.
    EXPECT_EQ(s.line, out.text());
  }
}

TEST(player_messages, nothing_can_start_says_where_the_log_is) {
  Buffer out;
  // Text already in the buffer must survive, since the function appends and does not replace.
  out.append("> ");
  EXPECT_EQ(1, launcher_append_player_text(&out, player_nothing_can_start, "/home/p/Library/Ostrand/launcher.log"));
  EXPECT_STREQ("> The game cannot be started. The launcher's log is at '/home/p/Library/Ostrand/launcher.log'.",
               out.text());
}

TEST(player_messages, a_reason_outside_the_table_appends_nothing) {
  // The values sit on both sides of the table: below zero, the count itself (the first index past
  // the end) and far beyond. The cast makes all three elements int, which the braced list needs to
  // deduce one type.
  for (int reason : {-1, static_cast<int>(player_reason_count), 1000}) {
    Buffer out;
    EXPECT_EQ(0, launcher_append_player_text(&out, reason, "x"));
    EXPECT_EQ(0, launcher_append_update_failure_line(&out, reason, "x"));
    // Both calls write to the same buffer, so an empty result also rules out a lone "Starting the
    // installed game." from the second one.
    EXPECT_STREQ("", out.text());
  }
}

// Each cause the update tells is its own line, with the hint where the player
// can do something; 4xx and 5xx answers read differently.
TEST(player_messages, each_cause_of_a_failed_update_reads_as_its_own_line) {
  struct {
    int problem;
    const char *detail;
    const char *line;
  } cases[] = {
      {zarn_problem_unreachable, "", "Update failed: the update server could not be reached."},
      {zarn_problem_proxy_unreachable, "proxy.example:3128",
       "Update failed: the proxy proxy.example:3128 could not be reached. Check the proxy setting."},
      {zarn_problem_proxy_refused, "proxy.example:3128",
       "Update failed: the proxy proxy.example:3128 refused the connection. Check the proxy setting."},
      {zarn_problem_proxy_password, "proxy.example:3128",
       "Update failed: the proxy proxy.example:3128 asks for a user name and password. Check the proxy setting."},
      {zarn_problem_certificate, "certificate has expired",
       "Update failed: the server's certificate was refused (certificate has expired)."},
      {zarn_problem_name_not_found, "updates.example.org",
       "Update failed: the server name updates.example.org could not be found. Check the network connection."},
      {zarn_problem_server_answer, "403 Forbidden", "Update failed: the server refused the request (403 Forbidden)."},
      {zarn_problem_server_answer, "503 Service Unavailable",
       "Update failed: the server has a problem (503 Service Unavailable). Try again later."},
      {zarn_problem_no_answer_in_time, "", "Update failed: the update server did not answer in time."},
      {zarn_problem_all_withdrawn, "", "Update skipped: the publisher has withdrawn every build."},
  };
  for (const auto &c : cases) {
    launcher_update_notice notice = {c.problem, ""};
    // The detail is an array inside the notice, so the text is copied in; snprintf keeps it within
    // the array and terminated.
    snprintf(notice.detail, sizeof notice.detail, "%s", c.detail);
    Buffer line, starting;
    EXPECT_EQ(1, launcher_notice_line(notice, 0, &line));
    EXPECT_STREQ(c.line, line.text());
    // The second argument says whether a game starts anyway. 1 adds one sentence to the same
    // cause, so both expectations come from one literal.
    EXPECT_EQ(1, launcher_notice_line(notice, 1, &starting));
    EXPECT_EQ(std::string(c.line) + " Starting the installed game.", starting.text());
  }
  launcher_update_notice none = {0, ""};
  Buffer nothing;
  // Problem 0 means there is nothing to tell, and the result is 0 even when a game starts.
  EXPECT_EQ(0, launcher_notice_line(none, 1, &nothing));
}

// The player's language, one test per shipped language: the catalog loads
// for its locale, every text of the table is translated, and a failure line
// and the download line come out in it (the decimal separator too); the
// process's own locale stays "C", so standard output and libc's texts do not
// change.
struct shipped_language {
  const char *locale;
  const char *line;      // unreachable, a game to start
  const char *download;  // the download line
};
// GoogleTest finds this overload by the parameter's type and prints the locale in its messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const shipped_language &language, std::ostream *out) { *out << language.locale; }
const shipped_language shipped_languages[] = {
    {"de_DE.UTF-8",
     "Aktualisierung fehlgeschlagen: Der Update-Server ist nicht erreichbar. Das installierte Spiel wird gestartet.",
     "tamsel_1.100 wird heruntergeladen: 8,4 von 20,0\u00a0MB, 2,1\u00a0MB/s, noch 6\u00a0s"},
    {"fr_FR.UTF-8", "Échec de la mise à jour\u00a0: le serveur de mise à jour est injoignable. Lancement du jeu installé.",
     "Téléchargement de tamsel_1.100\u00a0: 8,4 sur 20,0\u00a0Mo, 2,1\u00a0Mo/s, encore 6\u00a0s"},
    {"es_ES.UTF-8",
     "Error al actualizar: no se pudo contactar con el servidor de actualizaciones. Iniciando el juego instalado.",
     "Descargando tamsel_1.100: 8,4 de 20,0\u00a0MB, 2,1\u00a0MB/s, quedan 6\u00a0s"},
    {"pt_BR.UTF-8",
     "Falha na atualização: não foi possível acessar o servidor de atualização. Iniciando o jogo instalado.",
     "Baixando tamsel_1.100: 8,4 de 20,0\u00a0MB, 2,1\u00a0MB/s, faltam 6\u00a0s"},
    {"ru_RU.UTF-8", "Не удалось обновить: сервер обновлений недоступен. Запускается установленная игра.",
     "Загрузка tamsel_1.100: 8,4 из 20,0\u00a0МБ, 2,1\u00a0МБ/с, осталось 6\u00a0с"},
    {"pl_PL.UTF-8",
     "Aktualizacja nie powiodła się: nie można połączyć się z serwerem aktualizacji. Uruchamianie zainstalowanej gry.",
     "Pobieranie tamsel_1.100: 8,4 z 20,0\u00a0MB, 2,1\u00a0MB/s, pozostało 6\u00a0s"},
};

class player_language : public testing::TestWithParam<shipped_language> {
 protected:
  void SetUp() override {
    // gettext ranks LANGUAGE above the locale, so a value left over from the developer's shell
    // could select another catalog.
    unsetenv("LANGUAGE");
    launcher_use_catalog_folder(OSTRAND_CATALOG_DIR);
  }
  // Runs even after a failed ASSERT in the body, so a broken language does not leak into the next
  // test.
  void TearDown() override { launcher_use_language("C"); }
};

TEST_P(player_language, the_catalog_translates_every_text_of_the_table) {
  const shipped_language &language = GetParam();
  // An ASSERT, because without the locale each later comparison would fail for the same cause.
  ASSERT_EQ(1, launcher_use_language(language.locale)) << "the locale is generated (scripts/install-deps.sh)";
  // The loop runs to player_reason_count, so a newly added reason without a translation fails here
  // in each language.
  for (int reason = 0; reason < player_reason_count; reason++)
    EXPECT_NE(launcher_player_text_english(reason), launcher_player_text(reason))
        << "not translated: " << launcher_player_text_english(reason);
  Buffer line;
  EXPECT_EQ(1, launcher_append_update_failure_line(&line, player_server_unreachable, nullptr));
  EXPECT_STREQ(language.line, line.text());
  // 8400000 of 20000000 bytes reads as 8,4 of 20,0 MB. The 11600000 bytes left at 2100000 per
  // second take about 5.5 seconds, shown as 6.
  launcher_download_status status = {"tamsel_1.100", 0, 8400000, 20000000, 2100000};
  Buffer download;
  launcher_append_download_line(status, &download);
  EXPECT_STREQ(language.download, download.text());
  char number[16];
  // printf takes its decimal separator from the process locale, so "8,4" here would mean that
  // choosing a language had changed it.
  snprintf(number, sizeof number, "%.1f", 8.4);
  EXPECT_STREQ("8.4", number);
  EXPECT_STREQ("No such file or directory", strerror(ENOENT));
}

INSTANTIATE_TEST_SUITE_P(shipped, player_language, testing::ValuesIn(shipped_languages),
                         [](const testing::TestParamInfo<shipped_language> &info) {
                           std::string name(info.param.locale);
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "de_DE.UTF-8" is cut at the dot to "de_DE".
                           return name.substr(0, name.find('.'));
                         });

// A language without a catalog, or one the system does not know, reads English.
TEST(player_language_fallback, english_without_a_catalog) {
  // This test does not use the player_language fixture, so it does the same preparation itself and
  // resets the language at its end.
  unsetenv("LANGUAGE");
  launcher_use_catalog_folder(OSTRAND_CATALOG_DIR);
  for (const char *english : {"C", "en_US.UTF-8", "xx_NO.UTF-8"}) {
    // The result is not checked in the loop, since only the English text matters here; the unknown
    // locale's 0 is checked below.
    launcher_use_language(english);
    Buffer line;
    launcher_append_update_failure_line(&line, player_server_unreachable, nullptr);
    EXPECT_STREQ("Update failed: the update server could not be reached. Starting the installed game.", line.text());
  }
  EXPECT_EQ(0, launcher_use_language("xx_NO.UTF-8"));
  launcher_use_language("C");
}
