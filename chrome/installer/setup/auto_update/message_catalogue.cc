// The catalogue's texts. Each row lists its twelve texts in LanguageIndex
// order: English, Chinese (simplified), Chinese (traditional), Russian,
// German, French, Japanese, Polish, Portuguese (Brazil), Greek, Vietnamese,
// Ukrainian.
//
// The texts are kept exactly as delivered, slips included: the end-to-end
// tests compare the dialog's lines verbatim.
// Code points matter, not looks: the Chinese parentheses are the full-width
// U+FF08/U+FF09, the Vietnamese letters are precomposed, and the version
// rows end with a space because the version is appended without one.
#include "chrome/installer/setup/auto_update/message_catalogue.h"

namespace vorn {

// The extern declarations in the header give these const rows external linkage; without that
// include each would be local to this file. Position alone ties a text to its language. A dropped
// comma merges two neighbouring literals and moves every later language up by one, and the slots
// left over at the end become null, which GetText would quietly show as English.
const LocalizedText kTextTitle = {{
    u"Check for update",
    u"检查更新",
    u"檢查更新",
    u"Проверить обновления",
    u"Auf Aktualisierungen prüfen",
    u"Vérifier les mises à jour",
    u"アップデートを確認",
    u"Sprawdź aktualizację",
    u"Verificar por atualização",
    u"Έλεγχος για ενημερώσεις",
    u"Kiểm tra cập nhật",
    u"Перевірити оновлення",
}};

// A whole sentence with its own final stop in every language, the ideographic one in Chinese and
// Japanese, so nothing needs to be added to it.
const LocalizedText kTextAlreadyRunning = {{
    u"Updater already running.",
    u"更新程序正在运行。",
    u"更新程式正在執行。",
    u"Обновление уже запущено.",
    u"Aktualisierung läuft bereits.",
    u"Le module de mise à jour est déjà lancé.",
    u"アップデートしています。",
    u"Aktualizacja jest uruchomiona.",
    u"Atualizador já em execução.",
    u"Η ενημέρωση εκτελείται ήδη.",
    u"Trình cập nhật đã chạy.",
    u"Вікно оновлення вже запущено.",
}};

// The Vietnamese entry holds U+1EB7 as one code point. A decomposed spelling would look the same
// but fail the comparison by code point in the tests.
const LocalizedText kTextInstall = {{
    u"Install",
    u"安装",
    u"安裝",
    u"Установить",
    u"Installieren",
    u"Installer",
    u"インストール",
    u"Zainstaluj",
    u"Instalar",
    u"Εγκατάσταση",
    u"Cài đặt",
    u"Інсталювати",
}};

// German has "Ok" where the other languages use a verb or noun for confirming. The Polish entry is
// checked by code point because of its precomposed U+017A.
const LocalizedText kTextConfirm = {{
    u"Confirm",
    u"确定",
    u"確定",
    u"Подтвердить",
    u"Ok",
    u"Confirmer",
    u"確認",
    u"Potwierdź",
    u"Confirmar",
    u"Επιβεβαίωση",
    u"Xác nhận",
    u"Підтвердити",
}};

// Both Chinese columns hold the same text, yet both must be filled: an empty slot falls back to
// English, not to the other Chinese column.
const LocalizedText kTextCancel = {{
    u"Cancel",
    u"取消",
    u"取消",
    u"Отмена",
    u"Stornieren",
    u"Annuler",
    u"キャンセル",
    u"Anuluj",
    u"Cancelar",
    u"Ματαίωση",
    u"Hủy bỏ",
    u"Скасувати",
}};

// Only the Russian entry ends in three dots. That belongs to the delivered text, so do not align
// it with the others.
const LocalizedText kTextOpenFolder = {{
    u"Open folder",
    u"打开文件目录",
    u"開啟檔案目錄",
    u"Открыть папку...",
    u"Ordner öffnen",
    u"Ouvrir le dossier",
    u"フォルダを開く",
    u"Otwórz folder",
    u"Abrir pasta",
    u"Άνοιγμα φακέλου",
    u"Mở thư mục",
    u"Відкрити папку",
}};

// Not the Install text with dots added: French, for example, has "Installer" there and
// "Installation..." here, so the two rows are kept apart.
const LocalizedText kTextInstalling = {{
    u"Installing...",
    u"正在安装...",
    u"正在安裝...",
    u"Установка...",
    u"Installiere...",
    u"Installation...",
    u"インストールしています...",
    u"Instalowanie...",
    u"Instalando...",
    u"Εγκατάσταση...",
    u"Đang cài đặt...",
    u"Інсталяція...",
}};

const LocalizedText kTextBrowserVersion = {{
    u"Current browser version is ",
    u"当前浏览器版本为 ",
    u"目前瀏覽器版本為 ",
    u"Текущая версия браузера ",
    u"Aktuelle Browser-Version ist ",
    u"La version actuelle du navigateur est ",
    u"現在のブラウザーのバージョン ",
    u"Aktualna wersja przeglądarki to ",
    u"Versão atual do navegor é ",
    u"Η τρέχουσα έκδοση του προγράμματος περιήγησης είναι ",
    u"Phiên bản trình duyệt hiện nay là ",
    u"Поточна версія браузера ",
}};

const LocalizedText kTextFlashVersion = {{
    u"Current flash version is ",
    u"当前Flash版本为 ",
    u"目前Flash版本為 ",
    u"Текущая версия флэш плеера ",
    u"Aktuelle Flash-Version ist ",
    u"La version actuelle de flash player est ",
    u"現在の Flash のバージョン ",
    u"Aktualna wersja flash to ",
    u"Versão atual do flash é ",
    u"Η τρέχουσα έκδοση του flash player είναι ",
    u"Phiên bản flash hiện nay là ",
    u"Поточна версія Flash ",
}};

// The dots are three separate full stops (U+002E), not the single ellipsis character U+2026. The
// tests check this by code point for the Ukrainian entry.
const LocalizedText kTextConnecting = {{
    u"Connecting server...",
    u"正在连接服务器...",
    u"正在連線伺服器...",
    u"Подключение сервера...",
    u"Starte Serververbindung...",
    u"Connexion au serveur...",
    u"サーバーに接続しています...",
    u"Łączenie serwera...",
    u"Conectando ao servidor...",
    u"Σύνδεση διακομιστή...",
    u"Kết nối máy chủ...",
    u"З'єднання з сервером...",
}};

const LocalizedText kTextBrowserFoundOpen = {{
    u"Found new browser version(",
    u"发现浏览器新版本（",
    u"發現瀏覽器新版本（",
    u"Найдена новая версия браузера(",
    u"Neue Version verfügbar(",
    u"Nouvelle version du navigateur disponible(",
    u"新しいバージョン(",
    u"Znaleziono nową wersję przeglądarki(",
    u"Encontrado nova versão do navegador(",
    u"Βρέθηκε νέα έκδοση του προγράμματος περιήγησης(",
    u"Tìm thấy phiên bản trình duyệt mới(",
    u"Знайдено нову версію(",
}};

// Begins with the closing parenthesis that matches the opening row, full-width in the two Chinese
// columns. In Japanese the word for browser stands in this half, after the version, so the
// sentence is complete only when both halves come from the same pair.
const LocalizedText kTextBrowserFoundClose = {{
    u"), starting download...",
    u"），正在下载...",
    u"），正在下載...",
    u"), начинается скачивание...",
    u"). Beginne herunterzuladen...",
    u"), début du téléchargement...",
    u")のブラウザーをダウンロードしています...",
    u"), pobieranie...",
    u"), iniciando download...",
    u"), εκκίνηση λήψης...",
    u"), bắt đầu tải về...",
    u"), Завантаження...",
}};

// A format for FormatWide: "%d" takes the percentage and "%%" prints one percent sign, so 7 gives
// "7% downloaded." The number stands first in some languages and last in others, which is why the
// whole phrase is the format and not just a suffix.
const LocalizedText kTextProgress = {{
    u"%d%% downloaded.",
    u"已下载 %d%%",
    u"已下載 %d%%",
    u"%d%% загружено.",
    u"%d%% heruntergeladen.",
    u"%d%% téléchargé.",
    u"%d%% ダウンロードしました。",
    u"Pobrane %d%%",
    u"%d%% baixado.",
    u"%d%% ελήφθη.",
    u"đã tải %d%%.",
    u"Завантажено %d%%.",
}};

// The space before the French question mark is an ordinary one. The non-breaking space that French
// typography would suggest is rejected by the test for invisible code points.
const LocalizedText kTextBrowserInstallNow = {{
    u"Browser installer downloaded, install now?",
    u"安装包下载完成，是否现在安装？",
    u"安裝包下載完成，是否現在安裝？",
    u"Установщик браузера загружен, установить сейчас?",
    u"Browserinstallationsdatei heruntergeladen. Jetzt installieren?",
    u"Nouvelle version du navigateur téléchargée, installer maintenant ?",
    u"ブラウザーのインストーラーをダウンロードしました。今すぐインストールしますか？",
    u"Przeglądarka pobrana, zainstalować teraz?",
    u"Instalador do navegador baixado, instalar agora?",
    u"Έγινε λήψη του προγράμματος εγκατάστασης, να γίνει εγκατάσταση τώρα;",
    u"Tệp cài đặt đã tải về , cài đặt bây giờ?",
    u"Інсталятор браузера завантажено. Інсталювати зараз?",
}};

// Shown as it is. Like every row outside the three formatted ones, it may not contain a percent
// sign.
const LocalizedText kTextBrowserUpToDate = {{
    u"Your browser is already the latest version.",
    u"浏览器已是最新版本。",
    u"瀏覽器已是最新版本。",
    u"Ваш браузер последней версии.",
    u"Sie verwenden bereits die aktuellste Browser-Version.",
    u"Vous avez déjà de la dernière version du navigateur.",
    u"ブラウザーは最新版です。",
    u"Twoja przeglądarka jest aktualna.",
    u"Seu navegador já é a versão mais recente.",
    u"Το πρόγραμμα περιήγησής σας είναι ήδη την τελευταία έκδοση.",
    u"Trình duyệt của bạn đã là phiên bản mới nhất.",
    u"У вас остання версія браузера.",
}};

// The plain statement; the row below is the same news put as a question about restarting.
const LocalizedText kTextBrowserInstalled = {{
    u"New browser version installed.",
    u"新版本已安装。",
    u"新版本已安裝。",
    u"Установлена новая версия браузера.",
    u"Neue Browser-Version installiert.",
    u"Nouvelle version du navigateur installée.",
    u"新しいバージョンのブラウザーをインストールしました。",
    u"Zainstalowano nową wersję przeglądarki.",
    u"Nova versão do navegador instalado.",
    u"Η νέα έκδοση του προγράμματος περιήγησης εγκαταστάθηκε.",
    u"Phiên bản trình duyệt mới được cài đặt.",
    u"Встановлено нову версію.",
}};

// A text of its own, not the statement above with a question appended: the Greek entry, for one,
// is worded more briefly here. A change to one row therefore has to be considered for the other.
const LocalizedText kTextBrowserRestartNow = {{
    u"New browser version installed, restart now?",
    u"新版本已安装，是否重启浏览器？",
    u"新版本已安裝，是否重啟瀏覽器？",
    u"Установлена новая версия браузера, перезагрузить сейчас?",
    u"Neue Browser-Version installiert. Starten Sie den Browser neu?",
    u"Nouvelle version du navigateur installée, redémarrer maintenant?",
    u"新しいバージョンのブラウザーをインストールしました。今すぐ再起動？",
    u"Zainstalowano nową wersję przeglądarki, zrestartuj teraz?",
    u"Nova versão do navegador instalada, recomece agora?",
    u"Η νέα έκδοση εγκαταστάθηκε, επανεκκίνηση τώρα;",
    u"Phiên bản trình duyệt mới được cài đặt, khởi động lại bây giờ?",
    u"Встановлено нову версію. Перезапуск зараз?",
}};

// A format with a single "%d" for the error code: 23 gives "Bowser-Aktualisierung fehlgeschlagen.
// Fehlercode ist 23." in German, a line the tests compare letter by letter. Each translation has
// to keep exactly one "%d" and no other percent sign.
const LocalizedText kTextBrowserFailed = {{
    u"Browser update failed, error code is %d.",
    u"浏览器更新失败，错误码为 %d。",
    u"瀏覽器更新失敗，錯誤代碼為 %d。",
    u"Обновить браузер не удалось, код ошибки %d.",
    u"Bowser-Aktualisierung fehlgeschlagen. Fehlercode ist %d.",
    u"Mise à jour du navigateur échouée, code erreur %d.",
    u"ブラウザーのアップデートに失敗しました。エラーコード: %d",
    u"Aktualizacja przeglądarki nie powiodła się, kod błędu %d.",
    u"Falha na atualização do navegador, código de erro é %d.",
    u"Η ενημέρωση του προγράμματος περιήγησης απέτυχε, κωδικός σφάλματος %d.",
    u"Cập nhật trình duyệt thất bại, mã lỗi là %d.",
    u"Не вдалося оновити браузер. Помилка з кодом %d.",
}};

// A complete line without a place for a version or number, so it needs neither joining nor
// formatting.
const LocalizedText kTextFlashChecking = {{
    u"Checking flash player...",
    u"正在查询Flash版本...",
    u"正在查詢Flash版本...",
    u"Проверка флеш плеера...",
    u"Flash-Player überprüfen...",
    u"Vérification de flash player...",
    u"Flashプレイヤーをチェックしています...",
    u"Sprawdzanie flash playera...",
    u"Verificando flash player...",
    u"Έλεγχος flash player...",
    u"Kiểm tra flash player...",
    u"Перевірка Flash-плеєра...",
}};

// The Japanese entry is identical to the one in the browser's opening row; only the closing half
// tells the two products apart. Pairing this row with the browser's closing row would therefore
// announce the wrong download.
const LocalizedText kTextFlashFoundOpen = {{
    u"Found new flash player(",
    u"发现新版Flash（",
    u"發現新版Flash（",
    u"Найден новый флэш плеер(",
    u"Neuen Flash-Player gefunden(",
    u"Nouvelle version de flash player(",
    u"新しいバージョン(",
    u"Znaleziono nowy Flash Player(",
    u"Encontrado novo flash player(",
    u"Βρέθηκε νέα έκδοση του flash player(",
    u"Tìm thấy flash player mới(",
    u"Знайдено нову версію Flash-плеєра(",
}};

// In English this equals the browser's closing row, but Russian and Japanese differ, so the two
// rows cannot be merged.
const LocalizedText kTextFlashFoundClose = {{
    u"), starting download...",
    u"），正在下载...",
    u"），正在下載...",
    u"), начинается загрузка...",
    u"). Beginne herunterzuladen...",
    u"), début du téléchargement...",
    u")のFlashプレイヤーをダウンロードしています...",
    u"), pobieranie...",
    u"), iniciando download...",
    u"), εκκίνηση λήψης...",
    u"), bắt đầu tải về...",
    u"), Завантаження...",
}};

// Names the plug-in explicitly, so the question can be told from the browser's own install
// question.
const LocalizedText kTextFlashInstallNow = {{
    u"New flash player downloaded, install now?",
    u"新版Flash下载完成，是否现在安装？",
    u"新版Flash下載完成，是否現在安裝？",
    u"Новый флеш плеер загружен, установить сейчас?",
    u"Flash-Player heruntergeladen. Jetzt installieren?",
    u"Nouvelle version de flash player téléchargée, installer maintenant ?",
    u"新しいFlashプレイヤーをダウンロードしました。今すぐインストールしますか？",
    u"Nowy Flash Player pobrany, zainstalować teraz?",
    u"Novo flash player baixado, instalar agora?",
    u"Έγινε λήψη του flash player, να γίνει εγκατάσταση τώρα;",
    u"Đã tải phiên bản flash player mới, cài đặt bây giờ?",
    u"Новий Flash-плеєр завантажено. Інсталювати зараз?",
}};

// The simplified and traditional Chinese entries are the same here. Both are still needed, as a
// missing one would be replaced by English.
const LocalizedText kTextFlashUpToDate = {{
    u"Flash player is already the latest version.",
    u"Flash已是最新版本。",
    u"Flash已是最新版本。",
    u"Флеш плеер последней версии.",
    u"Sie verwenden bereits die aktuellste Flash-Version.",
    u"Vous avez déjà de la dernière version de flash player.",
    u"Flashプレイヤーは最新版です。",
    u"Flash Player jest aktualny.",
    u"A versão do flash player já é a mais recente.",
    u"Ο flash player είναι ήδη την τελευταία έκδοση.",
    u"Flash player đã là phiên bản mới nhất.",
    u"Flash-плеєр найновішої версії.",
}};

// Has a separate question form in the restart row below, just as the browser's rows do.
const LocalizedText kTextFlashInstalled = {{
    u"New flash player installed.",
    u"新版Flash已安装。",
    u"新版Flash已安裝。",
    u"Новый флеш плеер установлен.",
    u"Neuen Flash-Player installiert.",
    u"Nouvelle version de flash player installée.",
    u"新しいFlashプレイヤーをインストールしました。",
    u"Zainstalowano nowy Flash Player.",
    u"Novo flash player instalado.",
    u"Η νέα έκδοση του flash player εγκαταστάθηκε.",
    u"Flash player mới đã được cài đặt.",
    u"Новий Flash-плеєр інстальвано.",
}};

// The restart asked about is the browser's, which the Chinese and German entries say outright,
// although it is the plug-in that was installed.
const LocalizedText kTextFlashRestartNow = {{
    u"New flash player installed, restart now?",
    u"新版Flash已安装，是否重启浏览器？",
    u"新版Flash已安裝，是否重啟瀏覽器？",
    u"Новый флеш плеер установлен, перезагрузить сейчас?",
    u"Neuen Flash-Player installiert. Starten Sie den Browser neu?",
    u"Nouvelle version de flash player installée, redémarrer maintenant?",
    u"新しいFlashプレイヤーをインストールしました。今すぐ再起動？",
    u"Zainstalowano nowy Flash Player, zrestartuj teraz?",
    u"Novo flash player instalado, recomece agora?",
    u"Η νέα έκδοση του flash player εγκαταστάθηκε, επανεκκίνηση τώρα?",
    u"Flash player đã mới được cài đặt, khởi động lại bây giờ?",
    u"Новий Flash-плеєр інстальвано. Перезапуск зараз?",
}};

// Takes one "%d" like the browser's row. The text has to name the product, because the two jobs
// number their failures apart: in job_result.h, 29 is an abort for the browser job and a failed
// download for the plug-in job.
const LocalizedText kTextFlashFailed = {{
    u"Flash player update failed, error code is %d.",
    u"更新Flash失败，错误码为 %d。",
    u"更新Flash失敗，錯誤代碼為 %d。",
    u"Обновить флеш плеер не удалось, код ошибки %d.",
    u"Flash-Player-Aktualisierung fehlgeschlagen. Fehlercode ist %d.",
    u"Mise à jour de flash player échouée, code erreur %d.",
    u"Flashプレイヤーのアップデートに失敗しました。エラーコード: %d",
    u"Aktualizacja Flash Player nie powiodła się, kod błędu %d.",
    u"Falha na atualização do flash player, código de erro é %d.",
    u"Η ενημέρωση του flash player απέτυχε, κωδικός σφάλματος %d.",
    u"Cập nhật Flash player thất bại, mã lỗi là %d.",
    u"Не вдалося оновити Flash-плеєр. Виникла помилка з кодом %d.",
}};

// The order of the three conditions matters: the two range checks come first and short-circuit, so
// the array is never read with a bad index. With 12 languages, -1 and 12 both end at English, and
// so does a valid index whose entry is null. The returned pointer refers to the row's own literal;
// the caller does not free it.
const char16_t* GetText(const LocalizedText& row, LanguageIndex language) {
  // One step back to English only; there is no chain between languages.
  if (language < 0 || language >= kLanguageCount || row.text[language] == nullptr) {
    // Index 0 is read without another null check, so every row must have its English text.
    language = 0;
  }
  return row.text[language];
}

// Reads currentLanguage at each call, so a change of language affects the next lookup, not a
// pointer fetched earlier.
const char16_t* GetText(const LocalizedText& row) {
  return GetText(row, currentLanguage);
}

}  // namespace vorn
