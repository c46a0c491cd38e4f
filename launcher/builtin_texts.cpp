/*
 * Holds the launcher's fixed interface texts in a table indexed by message and language id, and
 * looks up one text by its id. GetBuiltinText checks the message index and sends any language id
 * other than 0 to 3 to English before it reads the table, so it never reads the empty slots kept
 * for ids 4 to 6. BuiltinText takes the language from the launcher core's current language, and
 * falls back to English when there is no core or no language. The rows must stay in the order of
 * BuiltinTextId, because an id's value is its row number and nothing checks that they match; the
 * comment above each row names its id. Some texts are printf-style formats, and their %s
 * placeholders must stay in the same number and order in every language.
 */
#include "launcher/builtin_texts.h"

#include "foundation/language.h"

#include "launcher/launcher_core.h"

// [message][language id]: English, German, French, Portuguese (Brazil); the
// slots of Dutch and the two Spanish languages stay empty. A "\n" inside a
// text is a line feed.
// clang-format off
const char* const BuiltinTexts[kBuiltinTextCount][kBuiltinTextLanguages] = {
    // Yes
    {"Yes", "Ja", "Oui", "Sim", nullptr, nullptr, nullptr},
    // No
    {"No", "Nein", "Non", "Não", nullptr, nullptr, nullptr},
    // UpdateAvailable
    {"Update Available", "Update verfügbar", "Mise à jour disponible", "Atualização Disponível", nullptr, nullptr, nullptr},
    // Install
    {"Install", "Installieren", "Installer", "Instalar", nullptr, nullptr, nullptr},
    // Quit
    {"Quit", "Beenden", "Quitter", "Fechar", nullptr, nullptr, nullptr},
    // UpdateRequired
    {"An update is required for the Vostrahel Launcher. The currently installed Launcher version is %s and this update will install version %s.", "Ein Update für den Vostrahel-Launcher ist erforderlich. Die aktuell installierte Launcher-Version ist %s, mit diesem Update wird Version %s installiert.", "Une mise à jour du client Vostrahel est disponible. La version %s installée sera remplacée par la version %s.", "É necessário atualizar o Cliente do Vostrahel. A versão do Cliente instalada atualmente é %s, e esta atualização instalará a versão %s.", nullptr, nullptr, nullptr},
    // UpdateManually
    {"If you prefer, you can visit the <a href=\"%s\">Vostrahel download page</a> and install the update manually.", "Das Update kann alternativ auch manuell von der <a href=\"%s\">Vostrahel-Downloadseite</a> heruntergeladen werden.", "Vous pouvez aussi vous rendre sur la <a href=\"%s\">page Téléchargement du site de Vostrahel</a> pour installer la mise à jour manuellement.", "Se você preferir, pode visitar a <a href=\"%s\">página de downloads do Vostrahel</a> e instalar a atualização manualmente.", nullptr, nullptr, nullptr},
    // ChangeHistory
    {"Vostrahel Launcher change history", "Änderungsverlauf für Vostrahel-Launcher", "Historique des mises à jour du client", "Histórico de mudanças do Cliente do Vostrahel", nullptr, nullptr, nullptr},
    // Date
    {"Date", "Datum", "Date", "Data", nullptr, nullptr, nullptr},
    // Comments
    {"Comments", "Kommentare", "Commentaires", "Comentários", nullptr, nullptr, nullptr},
    // Cancel
    {"Cancel", "Abbrechen", "Annuler", "Cancelar", nullptr, nullptr, nullptr},
    // MissingConfigUri
    {"Missing --configURI setting", "Einstellung --configURI fehlt", "Paramètre --configURI manquant", "Faltando configuração de --configURI", nullptr, nullptr, nullptr},
    // InvalidConfigUri
    {"Invalid --configURI setting", "Einstellung --configURI ist ungültig", "Paramètre --configURI non valide", "Configuração inválida de --configURI", nullptr, nullptr, nullptr},
    // LoadingConfiguration
    {"Loading configuration", "Lade Konfiguration", "Chargement de la configuration", "Carregando configuração", nullptr, nullptr, nullptr},
    // ConfigDownloadFailed
    {"There was an error loading the game configuration from the website.\nIf you have a firewall, check that this program is allowed to access the Internet.", "Beim Laden der Spielkonfiguration von der Website ist ein Fehler aufgetreten.\nBitte überprüfen Sie Ihre Firewall-Einstellungen.", "Une erreur s'est produite lors du chargement de la configuration du jeu.\nSi un pare-feu est actif sur votre ordinateur, assurez-vous\nqu'il laisse ce programme accéder à internet.", "Houve um erro quando a configuração do jogo estava sendo carregada no site.\nSe você tiver firewall, verifique se o programa pode ter acesso à internet.", nullptr, nullptr, nullptr},
    // Loading
    {"Loading...", "Lade...", "Chargement...", "Carregando...", nullptr, nullptr, nullptr},
    // Error
    {"Error", "Fehler", "Erreur", "Erro", nullptr, nullptr, nullptr},
    // TermsAndConditions
    {"Terms and Conditions", "Geschäftsbedingungen", "Conditions d'utilisation", "Termos e Condições", nullptr, nullptr, nullptr},
    // PrivacyPolicy
    {"Privacy Policy", "Datenschutzgrundsätzen", "Charte de confidentialité", "Política de Privacidade", nullptr, nullptr, nullptr},
    // CacheFolder
    {"Cache Folder", "Cache-Ordner", "Dossier Cache", "Pasta Cache", nullptr, nullptr, nullptr},
    // UserSettingsFolder
    {"User Settings Folder", "Benutzereinstellungen-Ordner", "Dossier Paramètres utilisateurs", "Pasta Configurações do Usuário", nullptr, nullptr, nullptr},
    // MoveData
    {"Move data to new folders\n(This is only applicable when client is loaded)", "Daten in neue Ordner übertragen\n(Nur zutreffend, wenn Client geladen ist)", "Déplacer les données vers les nouveaux dossiers\n(Option uniquement utilisable après chargement du client)", "Mover dados para novas pastas\n(Aplicável apenas quando o cliente estiver carregado)", nullptr, nullptr, nullptr},
    // Defaults
    {"Defaults", "Standardeinstellungen", "Défaut", "Padrões", nullptr, nullptr, nullptr},
    // Options
    {"Options", "Optionen", "Options", "Opções", nullptr, nullptr, nullptr},
    // AskBeforeQuitting
    {"Ask before quitting when logged into game", "Vor dem Schließen fragen, wenn man im Spiel eingeloggt ist", "Afficher un message de confirmation à la fermeture du client lorsque vous êtes connecté", "Confirmar antes de sair quando estiver no jogo", nullptr, nullptr, nullptr},
    // WaitForFolderMove
    {"Please wait for previous folder location changes to finish.", "Bitte warten Sie, bis die Änderungen am vorherigen Ordner geändert wurden.", "Veuillez attendre les modifications de l'emplacement du dossier précédent pour terminer.", "Aguarde as alterações da localização da pasta anterior para concluir.", nullptr, nullptr, nullptr},
    // DownloadingUpdate
    {"Downloading Vostrahel Launcher update", "Das Update des Vostrahel-Launchers wird heruntergeladen", "Téléchargement de la mise à jour du client", "Baixando atualização do Aplicativo do Vostrahel", nullptr, nullptr, nullptr},
    // MountingUpdate
    {"Mounting Vostrahel Launcher update disk image", "Speicherabbild des Vostrahel-Launcher-Updates wird eingebunden", "Création du point de montage pour la mise à jour du client de Vostrahel", "Montando a imagem de disco da atualização do Cliente do Vostrahel", nullptr, nullptr, nullptr},
    // CloseExistingGame
    {"Please close your existing game before loading another one", "Bitte schließe dein bestehendes Spiel, bevor du ein weiteres öffnest", "Veuillez fermer votre session de jeu actuelle avant d’en démarrer une nouvelle", "Feche a sua sessão de jogo atual antes de abrir uma nova", nullptr, nullptr, nullptr},
};
// clang-format on

const char* GetBuiltinText(BuiltinTextId id, int32_t languageId) {
  // Converting the scoped enum gives its row number, from Yes at 0 to CloseExistingGame at 28.
  const auto index = static_cast<uint32_t>(id);
  // An id made from an integer outside 0 to 28, such as static_cast<BuiltinTextId>(29), gets an
  // empty text instead of a read past the table's 29 rows.
  if (index >= static_cast<uint32_t>(kBuiltinTextCount)) return "";
  // Only ids 0 to 3 can be chosen; anything else falls back to English
  // rather than reading an empty slot.
  if (languageId < 0 || languageId > 3) languageId = 0;
  // For example, UpdateRequired (row 5) with language id 2 returns the French format; with id 5
  // the id was reset to 0 above, so it returns the English one. Every entry in columns 0 to 3 is
  // set, so the result is never null.
  return BuiltinTexts[index][languageId];
}

// Looks up the current language for callers that do not have one at hand. Each call reads the
// core's language again, so a language change shows up in the next text that is fetched.
const char* BuiltinText(BuiltinTextId id) {
  LauncherCore* core = TheLauncherCore();
  // The language pointer is read once into a local, so the null check and the id read below both
  // refer to the same object.
  const LanguageInfo* language = core ? core->language.load() : nullptr;
  // With no core or no language, id 0 selects English. Any id the language carries outside 0 to 3
  // is turned into English by GetBuiltinText.
  return GetBuiltinText(id, language ? language->id : 0);
}
