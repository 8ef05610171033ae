// The printer panel: the operator's instrument for the print agent. Everything it does goes
// through the program's commands and its "zelmo://agent" events; it keeps no state of its own
// beyond the language choice.
//
// Two rules hold throughout. Outside values (station names, summaries, errors, log lines)
// only ever enter the page as text (textContent, option text, input values), never as
// markup. And the settings file is never written from a stale copy: every change re-reads
// the settings, applies only what that change touched and saves, one change at a time.
(function () {
  'use strict';

  // Written by the build from the deployment settings.
  var POS_SITE_V1 = '%POS_SITE_V1%';
  var POS_SITE_V2 = '%POS_SITE_V2%';
  var updaterScript = '%UPDATER_JS%';

  var STATUS_REFRESH_MS = 4000;
  var UPDATE_CHECK_MS = 360 * 60 * 1000;
  var BOOT_COVER_MAX_MS = 10000;
  var FEED_MAX_ROWS = 200;

  // ---------------------------------------------------------------------------------------
  // Texts
  // ---------------------------------------------------------------------------------------

  // key: [Mongolian, English]
  var TEXTS = {
    'app.subtitle': ['ХЭВЛЭХ ПРОГРАМ', 'PRINTING'],
    'status.label': ['Төлөв', 'Status'],
    'status.checking': ['Шалгаж байна', 'Checking'],
    'status.running': ['Захиалга хэвлэж байна', 'Printing orders'],
    'status.stopped': ['Түр зогссон', 'Paused'],
    'tab.home': ['Нүүр', 'Home'],
    'tab.printers': ['Хэвлэгч', 'Printers'],
    'tab.settings': ['Тохиргоо', 'Settings'],
    'gauge.queue': ['Дараалал', 'Queue'],
    'gauge.printers': ['Ажиллаж буй хэвлэгч', 'Printers in use'],
    'gauge.branch': ['Салбар', 'Branch'],
    'activity.title': ['Үйл явдал', 'Activity'],
    'activity.clear': ['Цэвэрлэх', 'Clear'],
    'activity.empty': ['Одоогоор юу ч болоогүй байна.', 'Nothing has happened yet.'],
    'activity.cleared': ['Жагсаалтыг цэвэрлэлээ.', 'Activity cleared.'],
    'btn.start': ['Эхлүүлэх', 'Start'],
    'btn.stop': ['Зогсоох', 'Pause'],
    'btn.openPos': ['POS нээх', 'Open POS'],
    'btn.openMonitor2': ['Дэлгэц 2', 'Second monitor'],
    'btn.preview': ['Урьдчилан харах', 'Preview'],
    'btn.testPrint': ['Туршиж хэвлэх', 'Test print'],
    'btn.edit': ['Засах', 'Edit'],
    'btn.remove': ['Устгах', 'Remove'],
    'btn.cancel': ['Болих', 'Cancel'],
    'btn.savePrinter': ['Хэвлэгчийг хадгалах', 'Save printer'],
    'btn.close': ['Хаах', 'Close'],
    'kitchen.title': ['Гал тогооны хэвлэлт', 'Kitchen printing'],
    'kitchen.hint': ['Зогсоосон үед гал тогооны хэвлэгч рүү захиалга хэвлэгдэхгүй.',
      'While stopped, no orders print at the kitchen printers.'],
    'kitchen.stop': ['Гал тогооны хэвлэлтийг зогсоох', 'Stop kitchen printing'],
    'kitchen.start': ['Гал тогооны хэвлэлтийг сэргээх', 'Resume kitchen printing'],
    'kitchen.paused': ['Гал тогооны хэвлэлт зогссон байна.', 'Kitchen printing is stopped.'],
    'queue.open': ['Дарааллыг харах', 'Show the queue'],
    'queue.title': ['Хэвлэх дараалал', 'Print queue'],
    'queue.lede': ['Хэвлэгдэхийг хүлээж буй болон хэвлэгдэж чадаагүй баримтууд.',
      'Tickets waiting to print and tickets that could not print.'],
    'queue.empty': ['Дараалал хоосон байна.', 'The queue is empty.'],
    'queue.waiting': ['Хүлээгдэж байна', 'Waiting'],
    'queue.failed': ['Хэвлэгдээгүй', 'Failed'],
    'queue.spooler': ['Windows дараалал', 'Windows queue'],
    'queue.order': ['Захиалга #{n}', 'Order #{n}'],
    'queue.ticket': ['Баримт', 'Ticket'],
    'queue.age': ['{n} минутын өмнө', '{n} min ago'],
    'queue.ageNow': ['Дөнгөж сая', 'Just now'],
    'queue.attempts': ['{n} удаа оролдсон', 'tried {n}×'],
    'queue.reprint': ['Дахин хэвлэх', 'Print again'],
    'queue.discard': ['Хаях', 'Discard'],
    'queue.clearAll': ['Бүгдийг хаях', 'Discard all'],
    'queue.confirmOne': ['Энэ баримтыг хаях уу? Энэ захиалга хэзээ ч хэвлэгдэхгүй.',
      'Discard this ticket? This order will never print.'],
    'queue.confirmAll': ['{n} баримтыг бүгдийг нь хаях уу? Эдгээр захиалга хэзээ ч хэвлэгдэхгүй.',
      'Discard all {n} tickets? These orders will never print.'],
    'queue.cleared': ['{n} баримтыг хаялаа.', 'Discarded {n} ticket(s).'],
    'queue.reprinted': ['Баримтыг дахин хэвлэхээр дараалалд орууллаа.', 'The ticket will print again.'],
    'queue.discarded': ['Баримтыг хаялаа.', 'Ticket discarded.'],
    'find.title': ['Сүлжээнээс хэвлэгч хайх', 'Find printers on the network'],
    'find.hint': ['Хэвлэгч асаалттай бөгөөд энэ компьютертэй нэг сүлжээнд байх ёстой.',
      'The printer must be switched on and on the same network as this computer.'],
    'local.title': ['Энэ компьютерт залгасан хэвлэгч', 'Printers plugged into this computer'],
    'local.hint': ['Энэ компьютерт суулгасан хэвлэгчүүд.', 'Printers installed on this computer.'],
    'local.empty': ['Хэвлэгч олдсонгүй.', 'No printers found.'],
    'local.refresh': ['Шинэчлэх', 'Refresh'],
    'yours.title': ['Таны хэвлэгчүүд', 'Your printers'],
    'yours.empty': ['Хэвлэгч нэмээгүй байна. Дээрээс хайх эсвэл гараар нэмнэ үү.', 'No printers yet. Search above or add one by hand.'],
    'station.on': ['Асаалттай', 'On'],
    'station.off': ['Унтраалттай', 'Off'],
    // Printers tab and printer editor
    'find.scan': ['Хэвлэгч хайх', 'Search for printers'],
    'find.scanning': ['Хайж байна…', 'Searching…'],
    'find.manual': ['Гараар нэмэх', 'Add by hand'],
    'find.none': ['Сүлжээнээс хэвлэгч олдсонгүй. Хэвлэгч асаалттай, кабель нь залгаатай эсэхийг шалгаад дахин хайна уу.',
      'No printers found on the network. Check that the printer is on and its cable is plugged in, then search again.'],
    'find.found': ['{n} хэвлэгч олдлоо.', 'Found {n} printer(s).'],
    'find.foundPartial': ['{n} хэвлэгч олдлоо — {m} нь нэрээ хэлсэнгүй. Хямд загварт энэ хэвийн.',
      'Found {n} printer(s) — {m} did not give a name, which is normal for cheaper models.'],
    'local.kind': ['USB / суулгасан хэвлэгч', 'USB / installed printer'],
    'card.use': ['Энэ хэвлэгчийг ашиглах', 'Use this printer'],
    'card.already': ['Нэмэгдсэн', 'Already added'],
    'card.letterTest': ['Үсгийн сорил', 'Letter test'],
    'card.sweep': ['Кодын хүснэгтийн сорил', 'Code table test'],
    'card.rasterTest': ['Зургийн сорил', 'Picture test'],
    'card.ready': ['Баримтын хэвлэгч — ашиглахад бэлэн', 'Receipt printer — ready to use'],
    'card.unsure': ['Баримтын хэвлэгч мөн эсэх нь тодорхойгүй', 'May not be a receipt printer'],
    'card.serial': ['Серийн дугаар {serial}', 'Serial {serial}'],
    'station.where': ['Хаана', 'Where'],
    'station.items': ['Юу хэвлэх', 'Prints'],
    'station.paper': ['Цаас', 'Paper'],
    'station.noItems': ['Хоолны төрөл сонгоогүй', 'No dishes chosen'],
    'station.receiptsOnly': ['Зөвхөн баримт', 'Receipts only'],
    'station.plusReceipts': ['+ баримт', '+ receipts'],
    'station.onThisPc': ['Энэ компьютерт залгасан', 'Plugged into this computer'],
    'station.builtin': ['Төхөөрөмжид суурилуулсан хэвлэгч', 'Built-in printer'],
    'sent.test': ['{name} руу туршилтын баримт илгээлээ.', 'Test ticket sent to {name}.'],
    'sent.letters': ['{name} руу үсгийн сорил илгээлээ.', 'Letter test sent to {name}.'],
    'sent.sweep': ['{name} руу кодын хүснэгтийн сорил илгээлээ.', 'Code table test sent to {name}.'],
    'sent.rasterTest': ['{name} руу зургийн сорил илгээлээ.', 'Picture test sent to {name}.'],
    'dlg.add': ['Хэвлэгч нэмэх', 'Add a printer'],
    'dlg.edit': ['Хэвлэгч засах', 'Edit printer'],
    'p.name': ['Нэр', 'Name'],
    'p.name.ph': ['Жишээ нь: Гал тогоо', 'For example: Kitchen'],
    'p.name.hint': ['Ажилтнууд тань таних нэр.', 'A name your staff will recognise.'],
    'p.where': ['Хэвлэгч хаана байна?', 'Where is the printer?'],
    'p.host': ['Хэвлэгчийн IP хаяг', 'Printer address (IP)'],
    'p.host.hint': ['Жишээ нь 192.168.1.50. Хэвлэгчийн өөрийгөө шалгах хуудсан дээр бичигдсэн байдаг.',
      'For example 192.168.1.50. The printer\'s self-test page shows it.'],
    'p.queue': ['Энэ компьютер дээрх хэвлэгч', 'Printer on this computer'],
    'p.categories': ['Хэвлэх хоолны төрөл', 'Kinds of dish it prints'],
    'p.categories.none': ['Сонгоогүй — энэ хэвлэгч гал тогооны баримт хэвлэхгүй.',
      'None chosen — this printer prints no kitchen tickets.'],
    'p.categories.some': ['{n} төрөл сонгосон: {names}', '{n} chosen: {names}'],
    'p.categories.search': ['Хайх…', 'Search…'],
    'p.categories.noMatch': ['Тохирох төрөл алга.', 'Nothing matches.'],
    'p.more': ['Бусад тохиргоо', 'More settings'],
    'p.categories.empty': ['Zelmo дээр хоолны төрөл бүртгэгдээгүй байна.', 'No kinds of dish are set up in Zelmo yet.'],
    'p.categories.manual': ['Хоолны төрлийн жагсаалтыг ачаалж чадсангүй. Төрлийн дугааруудыг таслалаар тусгаарлан бичнэ үү.',
      'Could not load the list of dishes. Type the category ids, separated by commas.'],
    'p.categories.unknown': ['Тодорхойгүй төрөл', 'Unknown category'],
    'p.channel': ['Борлуулалтын суваг', 'Sales channel'],
    'p.channel.all': ['Бүх суваг', 'All channels'],
    'p.channel.hint': ['Зөвхөн энэ сувгийн захиалгыг хэвлэнэ.', 'Prints only the orders of this channel.'],
    'p.type': ['Хэвлэх хэлбэр', 'Ticket style'],
    'p.paper': ['Цаасны өргөн', 'Paper width'],
    'p.dpi': ['Нягтрал', 'Resolution'],
    'p.dpi.203': ['203 dpi (ихэнх хэвлэгч)', '203 dpi (most printers)'],
    'p.dpi.180': ['180 dpi (зарим хэвлэгч)', '180 dpi (some printers)'],
    'p.dpi.hint': ['Зураг хэт том эсвэл жижиг гарвал өөрчилнө үү.', 'Change it when pictures print too large or too small.'],
    'p.font': ['Үсгийн хэмжээ', 'Text size'],
    'p.language': ['Баримтын хэл', 'Ticket language'],
    'p.language.hint': ['Баримт дээрх тогтмол үгсийн хэл.', 'The language of the fixed words on the ticket.'],
    'p.options': ['Сонголтууд', 'Options'],
    'p.receipts.hint': ['Худалдан авагчийн баримт энэ хэвлэгчээр гарна. Нэг л хэвлэгч дээр асаана.',
      'The customer\'s receipt prints here. Only one printer can have this on.'],
    'p.port': ['Порт', 'Port'],
    'p.textmode': ['Хэвлэх арга', 'Print method'],
    'p.density': ['Бараан байдал', 'Darkness'],
    'p.gap': ['Баримт хоорондын зай', 'Space between tickets'],
    'p.rasterCommand': ['Зургийн команд', 'Picture command'],
    'p.rasterCommand.hint': ['Зураг гарахгүй бол нөгөөг нь туршина уу.', 'If pictures do not print, try the other one.'],
    'p.codepageTable': ['Кодын хүснэгтийн дугаар', 'Code table number'],
    'p.codepageTable.auto': ['Автомат', 'Automatic'],
    'p.codepageTable.hint': ['Хоосон орхивол автоматаар сонгоно. Зөв дугаарыг кодын хүснэгтийн сорилоос харж болно.',
      'Leave blank to choose automatically. The code table test shows the right number.'],
    'p.codepage': ['Кодын хуудас', 'Code page'],
    'p.codepage.hint': ['Текст хэлбэрээр хэвлэхэд үсгийг кодлох арга.', 'How letters are encoded when printing as text.'],
    'conn.network': ['Сүлжээгээр (LAN / Wi-Fi)', 'Network (LAN / Wi-Fi)'],
    'conn.usb': ['Энэ компьютерт (USB)', 'This computer (USB)'],
    'conn.builtin': ['Суурилуулсан хэвлэгч', 'Built-in printer'],
    'type.receipt': ['Баримт', 'Receipt'],
    'type.label': ['Шошго', 'Label'],
    'type.labelWithCode': ['Кодтой шошго', 'Label with code'],
    'type.normal': ['Энгийн', 'Normal'],
    'font.normal': ['Энгийн', 'Normal'],
    'font.large': ['Том', 'Large'],
    'language.mongolian': ['Монгол', 'Mongolian'],
    'language.english': ['Англи', 'English'],
    'opt.active': ['Идэвхтэй', 'Active'],
    'opt.multiple': ['Ширхэг бүрийг тусад нь хэвлэх', 'One ticket per unit'],
    'opt.price': ['Үнэ хэвлэх', 'Print prices'],
    'opt.marks': ['Нэмэлт захиалгыг тэмдэглэх', 'Mark added items'],
    'opt.sound': ['Дуут дохио', 'Beep'],
    'opt.receipts': ['Баримт хэвлэх', 'Prints the receipt'],
    'adv.title': ['Нарийн тохиргоо', 'Fine tuning'],
    'adv.hint': ['Баримт буруу хэвлэгдэж байвал л өөрчилнө үү.', 'Change these only when tickets do not print right.'],
    'textmode.raster': ['Зураг хэлбэрээр (санал болгоно)', 'As a picture (recommended)'],
    'textmode.text': ['Текст хэлбэрээр', 'As text'],
    'textmode.hint': ['Кирилл үсэг буруу гарвал зураг хэлбэрийг сонгоно уу.', 'Choose picture when Cyrillic letters print wrong.'],
    'density.printer': ['Хэвлэгчийн тохиргоогоор', 'As the printer is set'],
    'density.normal': ['Энгийн', 'Normal'],
    'density.dark': ['Бараан', 'Dark'],
    'density.darkest': ['Хамгийн бараан', 'Darkest'],
    'density.hint': ['Үсэг цайвар гарвал бараан болгоно уу.', 'Make it darker when the print is faint.'],
    'gap.normal': ['Энгийн', 'Normal'],
    'gap.short': ['Богино', 'Short'],
    'gap.hint': ['Богино зай цаас хэмнэнэ.', 'A short gap saves paper.'],
    'preview.title': ['Баримтын загвар', 'Sample ticket'],
    'v.name': ['Хэвлэгчид нэр өгнө үү.', 'Give the printer a name.'],
    'v.host': ['Хэвлэгчийн хаягийг оруулна уу.', 'Enter the printer\'s address.'],
    'v.port': ['Порт 1-ээс 65535-ын хооронд байх ёстой.', 'Port must be between 1 and 65535.'],
    'v.queue': ['Энэ компьютер дээрх хэвлэгчээ сонгоно уу.', 'Choose a printer on this computer.'],
    'set.connection': ['Холболт', 'Connection'],
    'set.key': ['Ресторанны түлхүүр', 'Restaurant key'],
    'set.key.hint': ['Zelmo-ээс өгсөн түлхүүр. Бусдад бүү үзүүлээрэй.',
      'The key Zelmo gave you. Do not show it to anyone.'],
    'set.test': ['Холболт шалгах', 'Check connection'],
    'set.testing': ['Шалгаж байна…', 'Checking…'],
    'set.connected': ['Холбогдлоо — {branch}', 'Connected — {branch}'],
    'set.failover': ['Нөөц хэвлэгч', 'Backup printer'],
    'set.failover.label': ['Хэвлэгч ажиллахгүй үед баримтыг хүлээн авах хэвлэгч',
      'Printer that takes over when another stops working'],
    'set.failover.hint': ['Хэвлэгч хариу өгөхгүй бол баримтыг энэ хэвлэгч рүү илгээнэ.',
      'When a printer does not respond, its tickets go to this one.'],
    'set.failover.none': ['Байхгүй', 'None'],
    'set.advanced': ['Нарийвчилсан тохиргоо', 'Advanced'],
    'set.advanced.hint': ['Zelmo-гийн ажилтан хэлсэн үед л өөрчилнө үү.',
      'Change these only when Zelmo staff ask you to.'],
    'set.apiUrl': ['Серверийн хаяг', 'Server address'],
    'set.posUrl': ['POS-ийн хаяг', 'POS address'],
    'set.posDomain': ['POS-ийн хувилбар', 'POS version'],
    'set.posDomain.v1': ['Хуучин POS (v1)', 'Old POS (v1)'],
    'set.posDomain.v2': ['Шинэ POS (v2)', 'New POS (v2)'],
    'set.posUrl.hint': ['Касс дээр нээгдэх POS-ийн хаяг. Дээрх POS-ийн хувилбарыг сонгоход бөглөгдөнө.', 'The address of the POS this till opens. Choosing the POS version above fills it in.'],
    'set.autoOpen': ['Програм эхлэхэд POS-ийг нээх', 'Open the POS when the app starts'],
    'set.autoOpen.hint': ['Касс асахад POS шууд гарч ирнэ.', 'The till shows the POS straight away.'],
    'set.autoStart': ['Компьютер асахад хэвлэх програмыг эхлүүлэх', 'Start printing when the computer starts'],
    'set.configPath': ['Тохиргооны файл: {path}', 'Settings file: {path}'],
    'set.admin': ['Админ суваг шалгах', 'Check admin channel'],
    'set.admin.ok': ['Админ суваг холбогдлоо — төхөөрөмж {device}', 'Admin channel connected — device {device}'],
    'set.logs': ['Бүртгэл харах', 'View log'],
    'set.rerun': ['Тохиргоог дахин хийх', 'Run setup again'],
    'set.save': ['Хадгалах', 'Save'],
    'set.saved': ['Хадгаллаа.', 'Saved.'],
    'logs.title': ['Програмын бүртгэл', 'Program log'],
    'logs.lede': ['Сүүлийн бичлэгүүд. Zelmo-д хандахдаа эндээс хуулж өгч болно.',
      'The latest entries. You can copy them for Zelmo when you ask for help.'],
    'logs.folder': ['Бүртгэлийн хавтсыг нээх', 'Open the log folder'],
    'logs.empty': ['Бүртгэл хоосон байна.', 'The log is empty.'],
    'ev.connected': ['Холбогдлоо — {branch}', 'Connected — {branch}'],
    'ev.order': ['#{n} захиалга ирлээ', 'Order #{n} arrived'],
    'ev.disconnected': ['Холболт тасарлаа', 'Connection lost'],
    'ev.degraded': ['Холбогдож чадахгүй байна ({n} удаа оролдлоо)', 'Trouble connecting ({n} tries so far)'],
    'ev.printed': ['#{n} — {station} дээр хэвлэгдлээ', '#{n} printed at {station}'],
    'ev.retrying': ['{station}: хэвлэж чадсангүй, дахин оролдож байна', '{station}: could not print, trying again'],
    'ev.alert': ['{station} анхаарал шаардаж байна: {message}', '{station} needs attention: {message}'],
    'ev.recovered': ['{station} эргэн ажиллаж эхэллээ', '{station} is working again'],
    'ev.failedOver': ['{from} ажиллахгүй байна — баримтыг {to} руу илгээв',
      '{from} is not responding — ticket sent to {to} instead'],
    'ev.abandoned': ['#{n}-г {station} дээр хэвлэж чадсангүй', 'Could not print #{n} at {station}'],
    'ev.printer': ['хэвлэгч', 'printer'],
    'upd.downloading': ['Шинэ хувилбар ({v}) татагдаж байна…', 'New version ({v}) downloading…'],
    'upd.waiting': ['Шинэ хувилбар ({v}) бэлэн боллоо — хэвлэх зүйл дуусмагц шинэчилнэ.',
      'New version ({v}) is ready — it will update once printing is finished.'],
    'upd.installing': ['{v} рүү шинэчилж, дахин эхлүүлж байна…', 'Updating to {v} and restarting…'],
    'upd.failed': ['Шинэчлэл болсонгүй. Дараа дахин оролдоно.', 'The update did not work. It will try again later.'],
    'upd.manual': ['Шинэ хувилбар ({v}) гарсан — гараар суулгана уу.',
      'New version ({v}) is available — install it by hand.'],
    'upd.permission': ['Шинэчлэлийг суулгахын тулд зөвшөөрөл өгнө үү.', 'Allow the app to install updates to go on.'],
    'upd.installer': ['Суулгагчийг нээж байна…', 'Opening the installer…'],
    'prob.noKey': ['Ресторанны түлхүүр оруулаагүй байна — захиалга ирэхгүй. «Тохиргоо» хэсгээс оруулна уу.',
      'No restaurant key — orders cannot arrive. Add it under Settings.'],
    'prob.noUrl': ['Серверийн хаяг тодорхойгүй байна. «Тохиргоог дахин хийх» дарна уу.',
      'The server address is missing. Press Run setup again.'],
    'prob.noPrinters': ['Хэвлэгч нэмээгүй байна. «Хэвлэгч» хэсгээс нэмнэ үү.', 'No printers added yet. Add one under Printers.'],
    'prob.allDisabled': ['Бүх хэвлэгч унтраалттай байна — юу ч хэвлэгдэхгүй.', 'Every printer is switched off — nothing will print.'],
    'prob.failoverMissing': ['Нөөц хэвлэгчээр «{a}»-г сонгосон боловч тэр хэвлэгч ажиллахгүй байна. «Тохиргоо» хэсгээс өөрийг сонгоно уу.',
      'The backup printer "{a}" is not in use. Choose another one under Settings.'],
    'prob.duplicateId': ['Хоёр хэвлэгч ижил дугаартай байна. Нэгийг нь устгаад дахин нэмнэ үү.',
      'Two printers have the same id. Remove one and add it again.'],
    'prob.noCategories': ['«{a}» хэвлэгчид хоолны төрөл сонгоогүй бөгөөд баримт ч хэвлэхгүй тул юу ч хэвлэгдэхгүй.',
      '"{a}" has no dishes assigned and does not print receipts — nothing will ever print there.'],
    'prob.overlap': ['«{a}» болон «{b}» хоёр ижил {c} төрлийн хоол хэвлэнэ — хоёр газар давхар хэвлэгдэнэ.',
      '"{a}" and "{b}" share {c} kind(s) of dish — both will print the same items.'],
    'prob.ticketCutShort': ['«{b}» дээр {a} дугаартай баримт дутуу хэвлэгдсэн — дарааллаас дахин хэвлэнэ үү.',
      'Ticket {a} was cut short at "{b}" — reprint it from the queue.'],
    'prob.noReceiptPrinter': ['Аль ч хэвлэгчид «Баримт хэвлэх» асаагаагүй байна. Аль хэвлэгч дээр баримт хэвлэгдэхийг тодорхойгүй болгож магадгүй.',
      'No printer has "Prints the receipt" turned on. Which one gets the customer\'s receipt is unpredictable.'],
    'prob.settingsUnreadable': ['Тохиргооны файлыг уншиж чадсангүй ({a}): {b}. Файлыг засах хүртэл хэвлэх үйлчилгээ ажиллахгүй.',
      'The settings file could not be read ({a}): {b}. The agent stays stopped until the file is mended.'],
    'prob.spoolFault': ['Хэвлэх дарааллын хавтаст бичиж чадахгүй байна: {a}. Захиалга санах ойгоос хэвлэгдэж байгаа ч програм унтарвал алдагдаж болзошгүй.',
      'The print queue folder cannot be written: {a}. Tickets print from memory and would be lost if the program stopped.'],
    'err.printer': ['Хэвлэгчтэй холбогдож чадсангүй. Асаалттай эсэх, кабель болон сүлжээндээ холбогдсон эсэхийг шалгана уу.',
      'Can\'t reach the printer. Check that it is switched on and connected to the network.'],
    'err.paper': ['Хэвлэгчид цаас дууссан байна.', 'The printer is out of paper.'],
    'err.cover': ['Хэвлэгчийн тагийг хаана уу.', 'The printer\'s cover is open.'],
    'err.auth': ['Ресторанны түлхүүр буруу эсвэл хүчингүй болсон байна. Zelmo-ээс шинийг аваарай.',
      'The restaurant key is wrong or no longer valid. Ask Zelmo for a new one.'],
    'err.network': ['Интернэт холболт алга байна. Сүлжээгээ шалгана уу.', 'No internet connection. Please check your network.'],
    'err.address': ['Хаяг буруу байна. Дахин шалгана уу.', 'That address doesn\'t look right. Please check it.'],
    'err.stopped': ['Хэвлэх програм зогссон байна. Дээрх «Эхлүүлэх» товчийг дарна уу.', 'Printing is paused. Press Start at the top.'],
    'err.noMonitor': ['Хоёр дахь дэлгэц олдсонгүй. Монитороо холбоод дахин оролдоно уу.',
      'No second monitor detected. Connect a display and try again.'],
    'err.unknown': ['Алдаа гарлаа. Дахин оролдоно уу. Давтагдвал Zelmo-д хандана уу.',
      'Something went wrong. Please try again, and tell Zelmo if it keeps happening.'],
    'err.config': ['Тохиргоог уншиж чадсангүй. Програмыг хааж дахин нээнэ үү.',
      'Could not read the settings. Please close the app and open it again.'],
    'err.save': ['Хадгалж чадсангүй. Дахин оролдоно уу.', 'Could not save. Please try again.'],

    // The activation screen and the first-time setup.
    'activate.ask': ['Энэ төхөөрөмжийг ресторантайгаа холбоно', 'Connect this device to your restaurant'],
    'activate.lede': ['Zelmo-д нэвтрээд нэг товч дарахад холбогдоно.', 'Sign in to Zelmo and press one button.'],
    'activate.browser': ['Браузераар нэвтэрч холбох', 'Sign in with the browser'],
    'activate.or': ['эсвэл түлхүүрээ оруулна уу', 'or enter your restaurant key'],
    'activate.waiting': ['Браузерт нэвтрээд «Апп-аа холбох» дарна уу…', 'Sign in in the browser and press “Connect the app”…'],
    'activate.browserFailed': ['Браузер нээгдсэнгүй. Түлхүүрээ доор оруулна уу.', 'Could not open the browser. Enter the key below instead.'],
    'activate.placeholder': ['түлхүүр', 'key'],
    'activate.go': ['Холбох', 'Connect'],
    'activate.working': ['Холбогдож байна…', 'Connecting…'],
    'activate.ok': ['Холбогдлоо — {branch}', 'Connected — {branch}'],
    'activate.advanced': ['Би өөрөө бүрэн тохируулна', 'Set everything up myself'],
    'setup.title': ['АНХНЫ ТОХИРГОО', 'FIRST-TIME SETUP'],
    'setup.s1': ['Холбох', 'Connect'],
    'setup.s2': ['Нэвтрэх', 'Sign in'],
    'setup.s3': ['Хэвлэгч', 'Printers'],
    'setup.s4': ['Шалгах', 'Test'],
    'setup.1.h': ['Энэ компьютерийг ресторантайгаа холбоно', 'Connect this computer to your restaurant'],
    'setup.1.lede': ['Захиалга хүлээж авахын тулд ресторанны түлхүүр хэрэгтэй. Холболт амжилттай болтол юу ч хадгалагдахгүй.',
      'The restaurant key is what lets this computer receive orders. Nothing is saved until the connection answers.'],
    'setup.env': ['Ажиллах орчин', 'Environment'],
    'setup.env.prod': ['Үндсэн', 'Production'],
    'setup.env.develop': ['Туршилтын', 'Development'],
    'setup.env.custom': ['Өөрийн хаяг', 'Custom addresses'],
    'setup.2.h': ['POS-д нэвтэрнэ', 'Sign in to the POS'],
    'setup.2.lede': ['POS цонхыг нээгээд ресторанныхаа POS эрхээр нэвтэрнэ үү.',
      'Open the POS window and sign in with your restaurant\'s POS account.'],
    'setup.2.btn': ['POS цонх нээх', 'Open POS window'],
    'setup.2.hint': ['Энэ алхмыг алгасаж болно — дараа нь дээрх «POS нээх» товчоор нэвтэрнэ.',
      'You can skip this step and sign in later with Open POS at the top.'],
    'setup.2.opened': ['{url} нээгдлээ. Тэндээ нэвтэрч ороод энэ цонх руу буцна уу.', 'Opened {url}. Sign in there, then come back to this window.'],
    'setup.3.h': ['Хэвлэгчээ олно', 'Find your printers'],
    'setup.3.lede': ['Энэ компьютерт залгасан болон сүлжээнд байгаа хэвлэгчийг хайгаад хэрэглэх хэвлэгчээ нэмнэ үү. Хэвлэгч бүр юу хэвлэхийг дараа нь «Хэвлэгч» хэсгээс тохируулна.',
      'Search for printers plugged into this computer or on the network, and add the ones you use. What each one prints is set later under Printers.'],
    'setup.3.empty': ['Хэвлэгч алга. Дээрээс хайх эсвэл гараар нэмнэ үү.', 'No printers yet. Search above, or add one by hand.'],
    'setup.4.h': ['Цаасан дээр гарч байгааг шалгана', 'Check it really prints'],
    'setup.4.lede': ['Хэвлэгч бүр дээр туршилтын баримт хэвлээд цаас гарч байгаа эсэхийг шалгана уу.',
      'Print a test receipt on each printer and check that it comes out on paper.'],
    'setup.4.empty': ['Ажиллаж буй хэвлэгч алга. «Хэвлэгч» алхам руу буцаж нэмнэ үү.',
      'No printers in use. Go back to the Printers step to add one.'],
    'setup.4.notTested': ['Шалгаагүй', 'Not tested'],
    'setup.4.printed': ['Хэвлэгдлээ', 'Printed'],
    'setup.4.noResponse': ['Хариу өгсөнгүй', 'No response'],
    'setup.4.printing': ['Хэвлэж байна…', 'Printing…'],
    'setup.4.warn': ['{n} хэвлэгч амжилттай хэвлээгүй байна. Дуусгаж болно — програм дахин оролдож, гацсан баримтыг нөөц хэвлэгч рүү илгээнэ.',
      '{n} printer(s) have not printed successfully. You can finish anyway — the app keeps retrying and sends stuck tickets to the backup printer.'],
    'setup.skip': ['Дуусгах', 'Finish'],
    'setup.skip.hint': ['Түлхүүрээ оруулсны дараа эндээ зогсоож болно. Хэвлэгч болон бусад тохиргоог Zelmo алсаас хийнэ.',
      'Once the key is entered you can stop here. Zelmo sets up printers and the rest remotely.'],
    'setup.back': ['Буцах', 'Back'],
    'setup.next': ['Үргэлжлүүлэх', 'Continue'],
    'setup.finish': ['Дуусгах', 'Finish'],
    'auto.searching': ['Хэвлэгч хайж байна…', 'Looking for printers…'],
    'auto.single': ['«{name}» хэвлэгчийг тохирууллаа. Туршилтын баримт хэвлэгдсэн эсэхийг шалгана уу.',
      'Set up “{name}”. Check that the test receipt came out.'],
    'auto.singleFail': ['«{name}» хэвлэгчийг тохирууллаа, гэхдээ туршилтын баримт хэвлэгдсэнгүй. Хэвлэгч асаалттай, цаастай эсэхийг шалгана уу.',
      'Set up “{name}”, but the test receipt did not print. Check the printer is on and has paper.'],
    'auto.many': ['{n} хэвлэгч олдлоо. «Хэвлэгч» алхам дээр аль нь юу болохыг сонгоно уу.',
      'Found {n} printers. Choose what each one is for in the Printers step.'],
    'auto.none': ['Хэвлэгч олдсонгүй. Хэвлэгчээ залгаад «Хэвлэгч» алхам дээр дахин хайна уу.',
      'No printer found. Connect one and search again in the Printers step.'],
    'auto.station': ['Касс', 'Till'],
    'auto.builtin': ['Энэ төхөөрөмжийн хэвлэгч', 'This device’s printer'],
    'auto.usb': ['Энэ компьютерт залгасан', 'Connected to this computer'],
    'auto.network': ['Сүлжээний хэвлэгч', 'Network printer'],
    'auto.add': ['Нэмэх', 'Add']
  };

  var lang = readLanguage();

  function readLanguage() {
    try {
      return window.localStorage.getItem('zelmo.lang') === 'en' ? 'en' : 'mn';
    } catch (e) {
      return 'mn';
    }
  }

  // A missing key shows the key itself, a missing language falls back to English, and a
  // placeholder without a value stays as written. Values are texts, or {key, vars} for a
  // text that is itself looked up (so a row changes language with the page).
  function t(key, vars) {
    var row = TEXTS[key];
    var text = row ? (lang === 'mn' && row[0] ? row[0] : row[1]) : key;
    if (!vars) return text;
    return text.replace(/\{(\w+)\}/g, function (whole, name) {
      if (!Object.prototype.hasOwnProperty.call(vars, name)) return whole;
      var value = vars[name];
      if (value && typeof value === 'object') return t(value.key, value.vars);
      return value === undefined || value === null ? whole : String(value);
    });
  }

  // A part of a shown line: a text as it is, or a {key, vars} looked up in the page's language.
  function textOf(part) {
    return typeof part === 'string' ? part : t(part.key, part.vars);
  }

  // Shows a text that is built again whenever the language changes.
  function showText(el, build) {
    el.__zelmoText = build;
    el.setAttribute('data-i18n-dyn', '');
    el.removeAttribute('data-i18n');
    el.textContent = build();
  }

  // A line of parts joined by " · ", looked up anew when the language changes; empty parts
  // are left out.
  function showParts(el, parts) {
    showText(el, function () {
      return parts.filter(function (p) { return p !== null && p !== ''; }).map(textOf).join(' · ');
    });
  }

  function showKey(el, key, vars) {
    if (!vars) {
      el.removeAttribute('data-i18n-dyn');
      el.__zelmoText = null;
      el.setAttribute('data-i18n', key);
      el.textContent = t(key);
      return;
    }
    showText(el, function () { return t(key, vars); });
  }

  function element(tag, className, text) {
    var el = document.createElement(tag);
    if (className) el.className = className;
    if (text !== undefined) el.textContent = text;
    return el;
  }

  function actionButton(key, action, onClick, className) {
    var button = element('button', 'btn' + (className ? ' ' + className : ''));
    button.type = 'button';
    button.setAttribute('data-action', action);
    showKey(button, key);
    button.addEventListener('click', function () { onClick(button); });
    return button;
  }

  function applyLanguage() {
    document.documentElement.lang = lang;
    var i, els = document.querySelectorAll('[data-i18n]');
    for (i = 0; i < els.length; i++) els[i].textContent = t(els[i].getAttribute('data-i18n'));
    els = document.querySelectorAll('[data-i18n-ph]');
    for (i = 0; i < els.length; i++) els[i].placeholder = t(els[i].getAttribute('data-i18n-ph'));
    els = document.querySelectorAll('[data-i18n-dyn]');
    for (i = 0; i < els.length; i++) if (els[i].__zelmoText) els[i].textContent = els[i].__zelmoText();
    els = document.querySelectorAll('.lang-key');
    for (i = 0; i < els.length; i++) els[i].setAttribute('aria-pressed', String(els[i].dataset.lang === lang));
  }

  function setLanguage(next) {
    lang = next === 'en' ? 'en' : 'mn';
    try {
      window.localStorage.setItem('zelmo.lang', lang);
    } catch (e) { /* no storage: the choice lasts as long as the page */ }
    applyLanguage();
  }

  // ---------------------------------------------------------------------------------------
  // Commands
  // ---------------------------------------------------------------------------------------

  function invoke(name, args) {
    var bridge = window.__ZELMO__;
    if (!bridge) return Promise.reject('the program bridge is missing');
    try {
      return Promise.resolve(bridge.invoke(name, args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function errorText(err) {
    if (err === undefined || err === null) return '';
    if (typeof err === 'string') return err;
    if (err instanceof Error) return err.message;
    try { return JSON.stringify(err); } catch (e) { return String(err); }
  }

  var ERROR_MAP = [
    [['unauthorized', 'token was rejected'], 'err.auth'],
    [['paper'], 'err.paper'],
    [['cover'], 'err.cover'],
    // A printer that says it is offline is the printer's trouble, not a paused agent.
    [['unreachable', 'connection refused', 'timed out', 'timeout', 'os error 61', 'os error 65', 'reports: offline'], 'err.printer'],
    [['network', 'dns', 'resolve'], 'err.network'],
    [['not a valid url', 'invalid url'], 'err.address'],
    [['offline', 'not running'], 'err.stopped'],
    [['second display', 'second monitor'], 'err.noMonitor']
  ];

  // Sentences the program writes for people that the panel has its own words for.
  var PROGRAM_TEXTS = {
    'No API key \u2014 the agent cannot receive orders.': 'prob.noKey',
    'No API URL.': 'prob.noUrl',
    'No printers configured.': 'prob.noPrinters',
    'Every printer is disabled \u2014 nothing will print.': 'prob.allDisabled',
    'Two printers share an id.': 'prob.duplicateId'
  };

  function mappedKey(text) {
    var lower = text.toLowerCase();
    for (var i = 0; i < ERROR_MAP.length; i++) {
      for (var j = 0; j < ERROR_MAP[i][0].length; j++) {
        if (lower.indexOf(ERROR_MAP[i][0][j]) !== -1) return ERROR_MAP[i][1];
      }
    }
    return null;
  }

  // The program's texts for people begin with a capital and end with a full stop; its
  // technical texts are lower case.
  function forPeople(line) {
    return Object.prototype.hasOwnProperty.call(PROGRAM_TEXTS, line) || /^\p{Lu}.*[.!?]$/u.test(line);
  }

  // The key of the text an error is shown as; the first matching row wins.
  function mapError(err) {
    var key = mappedKey(errorText(err));
    if (key) return key;
    console.warn('[zelmo] unrecognised error:', err);
    return 'err.unknown';
  }

  // The lines an error is shown as: the mapped text; else the program's own sentences (in the
  // panel's words where it has them); else err.unknown.
  function errorLines(err) {
    var text = errorText(err);
    var key = mappedKey(text);
    if (key) return [{key: key}];
    var lines = text.split('\n').map(function (l) { return l.trim(); }).filter(function (l) { return l !== ''; });
    if (lines.length > 0 && lines.every(forPeople)) {
      return lines.map(function (l) {
        return Object.prototype.hasOwnProperty.call(PROGRAM_TEXTS, l) ? {key: PROGRAM_TEXTS[l]} : l;
      });
    }
    return [{key: mapError(err)}];
  }

  // ---------------------------------------------------------------------------------------
  // State
  // ---------------------------------------------------------------------------------------

  function emptyConfig() {
    return {
      apiUrl: '', apiKey: '', printers: [], failoverTo: null, posUrl: '', posCacheHours: 2,
      autoOpenPos: true, autoStart: true, onboarded: false, posDomainMigrated: true,
      kitchenPaused: false
    };
  }

  var config = emptyConfig();
  var configLoaded = false;
  // key: the unsaved key it was read with (the wizard's checked one); null: the saved key.
  var catalog = {categories: [], channels: [], error: null, loaded: false, key: null};
  var devMode = false;
  var pendingInstall = null;
  var installTrying = false;

  function $(id) { return document.getElementById(id); }

  // Station name of an id: its collectionName, else the id up to its first "-", else the
  // word for printer.
  function stationName(id) {
    var printers = config.printers || [];
    for (var i = 0; i < printers.length; i++) {
      if (printers[i] && printers[i].id === id && printers[i].collectionName) return printers[i].collectionName;
    }
    if (typeof id === 'string' && id !== '') {
      var head = id.split('-')[0];
      if (head) return head;
    }
    return {key: 'ev.printer'};
  }

  // The order number as the feed shows it: past the first six characters, without leading
  // zeros (the whole number when nothing is left); short numbers as they are.
  function shortOrderNumber(number) {
    if (number === undefined || number === null || number === '') return '?';
    var text = String(number);
    if (text.length <= 6) return text;
    var tail = text.slice(6).replace(/^0+/, '');
    return tail === '' ? text : tail;
  }

  function problemLine(problem) {
    var args = (problem && problem.args) || [];
    var code = problem && problem.code;
    var a = args[0] === undefined ? '' : args[0];
    if (code === 'failoverMissing') a = stationName(a);
    var b = args[1] === undefined ? '' : args[1];
    if (code === 'ticketCutShort') b = stationName(b);
    return {key: 'prob.' + code, vars: {a: a, b: b, c: args[2] === undefined ? '' : args[2]}};
  }

  // ---------------------------------------------------------------------------------------
  // Notices
  // ---------------------------------------------------------------------------------------

  function showNotice(el, lines, tone) {
    if (!lines || lines.length === 0) {
      el.hidden = true;
      el.textContent = '';
      el.__zelmoText = null;
      el.removeAttribute('data-i18n-dyn');
      return;
    }
    el.setAttribute('data-tone', tone || 'neutral');
    showText(el, function () { return lines.map(textOf).join('\n'); });
    el.hidden = false;
  }

  // The failure of the operator's last action; the status refresh that follows every action
  // would otherwise hide it at once.
  var ACTION_ERROR_MS = 15000;
  var actionError = null;

  // The problems notice: while the settings could not be read, that stays its first line,
  // and a recent action's failure comes next.
  function showProblems(lines, tone) {
    var lead = configLoaded ? [] : [{key: 'err.config'}];
    if (actionError && Date.now() < actionError.until) lead = lead.concat(actionError.lines);
    else actionError = null;
    // A failed start says what the settings' problems say: each line once.
    var shown = lead.map(textOf);
    var all = lead.concat(lines.filter(function (l) { return shown.indexOf(textOf(l)) === -1; }));
    showNotice($('problems'), all, lead.length ? 'warn' : tone);
  }

  function showError(err) {
    actionError = {lines: errorLines(err), until: Date.now() + ACTION_ERROR_MS};
    showProblems([], 'warn');
  }

  function actionDone() {
    actionError = null;
  }

  // ---------------------------------------------------------------------------------------
  // Status
  // ---------------------------------------------------------------------------------------

  function activeStations() {
    return (config.printers || []).filter(function (p) { return p && p.active; });
  }

  // A running agent prints orders only while its feed's subscription is acknowledged; until
  // then, and while it fails, the lamp warns and says why. A status without the feed's
  // state is taken as live.
  function feedLamp(running, status) {
    var feed = running ? status.feed : null;
    if (feed === 'connecting') return {state: 'warn', key: 'status.checking'};
    if (feed === 'disconnected') return {state: 'warn', key: 'ev.disconnected'};
    if (feed === 'degraded') return {state: 'warn', key: 'ev.degraded', vars: {n: status.feedAttempts || 1}};
    return {state: 'live', key: 'status.running'};
  }

  function refreshStatus() {
    return invoke('agent_status').then(function (status) {
      status = status || {};
      var running = !!status.running;
      var problems = status.problems || [];
      var lamp = feedLamp(running, status);
      $('lamp').setAttribute('data-state', running ? lamp.state : (problems.length ? 'alarm' : 'off'));
      startPulse();
      showKey($('status-text'), running ? lamp.key : 'status.stopped', lamp.vars);
      showKey($('btn-switch'), running ? 'btn.stop' : 'btn.start');
      $('gauge-queue-value').textContent = String(status.queueDepth || 0);
      $('gauge-printers-value').textContent = String(activeStations().length);
      showProblems(problems.map(problemLine), 'warn');
      if (pendingInstall && !status.queueDepth) tryPendingInstall();
    }, function () { /* the next refresh tries again */ });
  }

  // ---------------------------------------------------------------------------------------
  // Settings: load and save
  // ---------------------------------------------------------------------------------------

  function loadConfig() {
    return invoke('load_config').then(function (loaded) {
      config = loaded;
      configLoaded = true;
      return loaded;
    }, function (err) {
      console.warn('[zelmo] load_config failed:', err);
      throw err;
    });
  }

  var saveChain = Promise.resolve();

  // Runs one change: reads the settings again, lets `apply` change that fresh copy (it
  // answers false when there is nothing to save) and saves it. Changes run one at a time, so
  // no save writes over one made a moment before; nothing is saved from a copy that was
  // never read, and a change made behind the page (a new key) stays unless this change is
  // the one that touches it.
  function change(apply) {
    var run = function () {
      if (!configLoaded) {
        showProblems([], 'warn');
        return Promise.resolve(false);
      }
      return loadConfig().then(function (fresh) {
        if (apply(fresh) === false) {
          renderConfig();
          return true;
        }
        return save(fresh);
      }, function () {
        showProblems([{key: 'err.config'}], 'warn');
        return false;
      });
    };
    var result = saveChain.then(run, run);
    saveChain = result.then(function () {}, function () {});
    return result;
  }

  function save(fresh) {
    return invoke('save_config', {config: fresh}).then(function (problems) {
      config = fresh;
      renderConfig();
      showProblems((problems || []).map(problemLine), 'warn');
      invoke('restart_agent').then(refreshStatus, refreshStatus);
      return true;
    }, function (err) {
      console.warn('[zelmo] save_config failed:', err);
      showProblems([{key: 'err.save'}], 'warn');
      return false;
    });
  }

  function renderConfig() {
    renderStations();
    renderSettingsForm();
    renderKitchen();
    renderWizard();
    $('gauge-printers-value').textContent = String(activeStations().length);
  }

  // ---------------------------------------------------------------------------------------
  // Header
  // ---------------------------------------------------------------------------------------

  function toggleAgent() {
    var button = $('btn-switch');
    button.disabled = true;
    return invoke('agent_status').then(function (status) {
      return invoke(status && status.running ? 'stop_agent' : 'start_agent');
    }).then(actionDone, showError).then(function () {
      button.disabled = false;
      return refreshStatus();
    });
  }

  // ---------------------------------------------------------------------------------------
  // Home: kitchen printing and the activity feed
  // ---------------------------------------------------------------------------------------

  function renderKitchen() {
    var paused = !!config.kitchenPaused;
    var button = $('btn-kitchen');
    showKey(button, paused ? 'kitchen.start' : 'kitchen.stop');
    button.classList.toggle('on', paused);
    $('kitchen-notice').hidden = !paused;
  }

  function toggleKitchen() {
    var button = $('btn-kitchen');
    var next = !config.kitchenPaused;
    button.disabled = true;
    return invoke('set_kitchen_paused', {paused: next}).then(function () {
      actionDone();
      config.kitchenPaused = next;
      renderKitchen();
    }, showError).then(function () { button.disabled = false; });
  }

  var FEED_TONES = {ok: 'ok', warn: 'warn', error: 'error'};

  // An agent event as a feed row: {key, vars, suffix, tone}, or {raw} for an unknown one.
  function describeEvent(ev) {
    var kind = ev && ev.kind;
    if (ev && ev.source === 'subscription') {
      if (kind === 'connected') return {key: 'ev.connected', vars: {branch: ev.branchId || '—'}, tone: 'ok'};
      if (kind === 'order') return {key: 'ev.order', vars: {n: shortOrderNumber(ev.number)}, tone: 'ok'};
      if (kind === 'disconnected') return {key: 'ev.disconnected', tone: 'warn'};
      if (kind === 'degraded') return {key: 'ev.degraded', vars: {n: ev.attempts === undefined || ev.attempts === null ? 1 : ev.attempts}, tone: 'error'};
    } else if (ev && ev.source === 'print') {
      var station = stationName(ev.configId);
      if (kind === 'printed') {
        return {key: 'ev.printed', vars: {n: ev.orderNumber || '?', station: station},
          suffix: ev.summary ? ' — ' + ev.summary : '', tone: 'ok'};
      }
      if (kind === 'retrying') return {key: 'ev.retrying', vars: {station: station}, tone: 'warn'};
      if (kind === 'alert') return {key: 'ev.alert', vars: {station: station, message: {key: mapError(ev.message)}}, tone: 'error'};
      if (kind === 'recovered') return {key: 'ev.recovered', vars: {station: station}, tone: 'ok'};
      if (kind === 'failedOver') return {key: 'ev.failedOver', vars: {from: stationName(ev.from), to: stationName(ev.to)}, tone: 'warn'};
      if (kind === 'abandoned') return {key: 'ev.abandoned', vars: {n: shortOrderNumber(ev.orderNumber), station: station}, tone: 'error'};
    }
    var raw;
    try { raw = JSON.stringify(ev); } catch (e) { raw = String(ev); }
    return {raw: raw};
  }

  function clock(date) {
    var two = function (n) { return (n < 10 ? '0' : '') + n; };
    return two(date.getHours()) + ':' + two(date.getMinutes()) + ':' + two(date.getSeconds());
  }

  function addFeedRow(row) {
    var feed = $('feed');
    var li = document.createElement('li');
    var time = document.createElement('time');
    time.textContent = clock(new Date());
    var text = document.createElement('span');
    text.className = 'text';
    if (row.raw !== undefined) {
      text.textContent = row.raw;
    } else {
      showText(text, function () { return t(row.key, row.vars) + (row.suffix || ''); });
    }
    if (row.tone && FEED_TONES[row.tone]) li.setAttribute('data-tone', row.tone);
    li.appendChild(time);
    li.appendChild(text);
    feed.insertBefore(li, feed.firstChild);
    while (feed.children.length > FEED_MAX_ROWS) feed.removeChild(feed.lastChild);
    $('feed-empty').hidden = true;
  }

  function onAgentEvent(message) {
    var ev = message && message.payload !== undefined ? message.payload : message;
    if (ev && ev.source === 'subscription' && ev.kind === 'connected') {
      $('gauge-branch-value').textContent = ev.branchId || '—';
    }
    addFeedRow(describeEvent(ev));
    refreshStatus();
  }

  function clearFeed() {
    $('feed').textContent = '';
    showKey($('feed-empty'), 'activity.cleared');
    $('feed-empty').hidden = false;
  }

  // ---------------------------------------------------------------------------------------
  // Queue dialog
  // ---------------------------------------------------------------------------------------

  var queueRows = [];

  function confirmAsk(line) {
    var dialog = $('dlg-confirm');
    showKey($('confirm-text'), line.key, line.vars);
    return new Promise(function (resolve) {
      var done = function (answer) {
        $('btn-confirm-yes').onclick = null;
        $('btn-confirm-no').onclick = null;
        dialog.onclose = null;
        if (dialog.open) dialog.close();
        resolve(answer);
      };
      $('btn-confirm-yes').onclick = function () { done(true); };
      $('btn-confirm-no').onclick = function () { done(false); };
      dialog.onclose = function () { done(false); };
      dialog.showModal();
    });
  }

  function queueAge(secs) {
    var minutes = Math.floor((secs || 0) / 60);
    return minutes < 1 ? {key: 'queue.ageNow'} : {key: 'queue.age', vars: {n: minutes}};
  }

  function queueRowParts(row) {
    var parts = [row.orderNumber ? {key: 'queue.order', vars: {n: row.orderNumber}} : {key: 'queue.ticket'},
      String(row.station || '')];
    if (row.summary) parts.push(String(row.summary));
    parts.push(queueAge(row.ageSecs));
    if (row.attempts > 0) parts.push({key: 'queue.attempts', vars: {n: row.attempts}});
    return parts;
  }

  function renderQueue(rows) {
    var list = $('queue-list');
    list.textContent = '';
    queueRows = rows;
    $('btn-queue-clear').disabled = rows.length === 0;
    if (rows.length === 0) {
      var empty = document.createElement('li');
      empty.className = 'hint';
      showKey(empty, 'queue.empty');
      list.appendChild(empty);
      return;
    }
    rows.forEach(function (row) {
      var li = document.createElement('li');
      li.setAttribute('data-id', row.id);
      var tag = document.createElement('span');
      tag.className = 'tag';
      tag.setAttribute('data-source', row.source);
      showKey(tag, 'queue.' + row.source);
      var text = document.createElement('span');
      text.className = 'grow';
      showParts(text, queueRowParts(row));
      li.appendChild(tag);
      li.appendChild(text);
      if (row.source === 'failed') {
        li.appendChild(actionButton('queue.reprint', 'reprint', function () {
          queueAction(invoke('queue_reprint', {id: row.id}), function () { return [{key: 'queue.reprinted'}]; });
        }));
      }
      li.appendChild(actionButton('queue.discard', 'discard', function () {
        confirmAsk({key: 'queue.confirmOne'}).then(function (yes) {
          if (!yes) return;
          queueAction(invoke('queue_discard', {id: row.id, queueName: row.queueName === undefined ? null : row.queueName}),
            function () { return [{key: 'queue.discarded'}]; });
        });
      }, 'btn-alarm'));
      list.appendChild(li);
    });
  }

  function loadQueue() {
    return invoke('queue_list').then(function (rows) {
      renderQueue(Array.isArray(rows) ? rows : []);
    }, function (err) {
      var list = $('queue-list');
      list.textContent = '';
      var li = document.createElement('li');
      li.className = 'hint';
      li.textContent = errorText(err);
      list.appendChild(li);
    });
  }

  function queueAction(call, success) {
    return call.then(function (answer) {
      showNotice($('queue-notice'), success(answer), 'ok');
    }, function (err) {
      showNotice($('queue-notice'), errorLines(err), 'alarm');
    }).then(function () {
      refreshStatus();
      return loadQueue();
    });
  }

  function openQueue() {
    showNotice($('queue-notice'), [], 'ok');
    var dialog = $('dlg-queue');
    if (!dialog.open) dialog.showModal();
    return loadQueue();
  }

  function clearQueue() {
    var count = queueRows.length;
    return confirmAsk({key: 'queue.confirmAll', vars: {n: count}}).then(function (yes) {
      if (!yes) return;
      return queueAction(invoke('queue_clear'), function (n) { return [{key: 'queue.cleared', vars: {n: n}}]; });
    });
  }

  // ---------------------------------------------------------------------------------------
  // Printers tab: network search, the printers of this computer, the stations and the
  // printer editor. Every change goes through `change` (fresh settings, one at a time).
  // ---------------------------------------------------------------------------------------

  var DEFAULT_PORT = 9100;
  var LETTER_TEST_PAPER = '80';
  var found = null;          // the probes of the last network search; null before one
  var localQueues = [];      // this computer's print queues (CUPS on Linux, Windows' own there)
  var localError = null;     // why they could not be listed, as the program said it
  var localLoaded = false;
  var scanning = false;

  // A printer's name from what it said about itself: the model alone when it already begins
  // with the maker's name, else maker and model; either one alone; null when neither.
  function printerNameFromIdentity(identity) {
    var maker = identity && typeof identity.maker === 'string' ? identity.maker.trim() : '';
    var model = identity && typeof identity.model === 'string' ? identity.model.trim() : '';
    if (maker && model) {
      return model.toLowerCase().indexOf(maker.toLowerCase()) === 0 ? model : maker + ' ' + model;
    }
    return model || maker || null;
  }

  // "host:port", "[v6 host]:port" or a host alone; a missing or invalid port counts as 9100.
  function parseProbeAddress(address) {
    var text = String(address || '').trim();
    var host = text;
    var portText = '';
    var v6 = /^\[([^\]]*)\](?::(.*))?$/.exec(text);
    if (v6) {
      host = v6[1];
      portText = v6[2] || '';
    } else if (text.indexOf(':') !== -1 && text.indexOf(':') === text.lastIndexOf(':')) {
      host = text.slice(0, text.indexOf(':'));
      portText = text.slice(text.indexOf(':') + 1);
    }
    var port = /^\d{1,5}$/.test(portText) ? Number(portText) : NaN;
    if (!(port >= 1 && port <= 65535)) port = DEFAULT_PORT;
    return {host: host, port: port};
  }

  // The host alone for the usual printer port, else host and port.
  function addressText(host, port) {
    var p = Number(port) || DEFAULT_PORT;
    if (p === DEFAULT_PORT) return host;
    return (host.indexOf(':') !== -1 ? '[' + host + ']' : host) + ':' + p;
  }

  function sameHost(a, b) { return String(a || '').trim().toLowerCase() === String(b || '').trim().toLowerCase(); }

  // The same printer: same kind and, for network printers, host and port (9100 when
  // missing), for this computer's printers the queue name.
  function sameEndpoint(a, b) {
    if (!a || !b || a.kind !== b.kind) return false;
    if (a.kind === 'socket') {
      return sameHost(a.host, b.host) && (Number(a.port) || DEFAULT_PORT) === (Number(b.port) || DEFAULT_PORT);
    }
    if (a.kind === 'spooler') return a.name === b.name;
    return true;
  }

  function hasStationAt(printers, endpoint) {
    return (printers || []).some(function (p) { return p && sameEndpoint(p.endpoint, endpoint); });
  }

  function stationAt(endpoint) { return hasStationAt(config.printers, endpoint); }

  function printersNotice(lines, tone) {
    var el = $('find-notice');
    showNotice(el, lines, tone);
    if (lines && lines.length && el.scrollIntoView) el.scrollIntoView({block: 'nearest'});
  }

  function printersError(err) {
    printersNotice(errorLines(err), 'alarm');
  }

  // A settings change made from this tab or the editor; a failure is told in `errorEl` as
  // well, since the problems notice is on another tab.
  function changePrinters(apply, errorEl) {
    var applied = false;
    return change(function (fresh) {
      applied = true;
      return apply(fresh);
    }).then(function (ok) {
      if (!ok) showNotice(errorEl, [{key: applied ? 'err.save' : 'err.config'}], 'alarm');
      return ok;
    });
  }

  // Runs one printer command from a card button, the button disabled meanwhile.
  function runFromButton(button, call, done) {
    button.disabled = true;
    return call().then(done, printersError).then(function () { button.disabled = false; });
  }

  function letterTest(button, endpoint, paperWidth, name) {
    return runFromButton(button, function () {
      return invoke('print_codepage_test', {endpoint: endpoint, paperWidth: paperWidth});
    }, function () {
      printersNotice([{key: 'sent.letters', vars: {name: name}}], 'ok');
    });
  }

  // -- network search --

  function scanNetwork() {
    if (scanning) return Promise.resolve();
    scanning = true;
    var button = $('btn-scan');
    button.disabled = true;
    showKey(button, 'find.scanning');
    return invoke('scan_network').then(function (probes) {
      found = Array.isArray(probes) ? probes : [];
      var unnamed = found.filter(function (p) { return !printerNameFromIdentity(p && p.identity); }).length;
      if (found.length === 0) printersNotice([{key: 'find.none'}], 'warn');
      else if (unnamed > 0) printersNotice([{key: 'find.foundPartial', vars: {n: found.length, m: unnamed}}], 'ok');
      else printersNotice([{key: 'find.found', vars: {n: found.length}}], 'ok');
      renderFound();
    }, function (err) {
      printersError(err);
    }).then(function () {
      scanning = false;
      button.disabled = false;
      showKey(button, 'find.scan');
    });
  }

  function renderFound() {
    var list = $('found-list');
    list.textContent = '';
    (found || []).forEach(function (probe) {
      var address = parseProbeAddress(probe && probe.address);
      var name = printerNameFromIdentity(probe && probe.identity);
      var shown = addressText(address.host, address.port);
      var serial = probe && probe.identity && probe.identity.serial;
      var li = element('li', 'pcard');
      li.setAttribute('data-address', shown);
      var head = element('div', 'pcard-head');
      head.appendChild(element('span', 'pcard-name', name || shown));
      li.appendChild(head);
      var meta = element('div', 'pcard-meta');
      showParts(meta, [name ? shown : null, serial ? {key: 'card.serial', vars: {serial: String(serial)}} : null,
        {key: probe && probe.confirmed_escpos ? 'card.ready' : 'card.unsure'}]);
      li.appendChild(meta);
      var actions = element('div', 'pcard-actions');
      var endpoint = {kind: 'socket', host: address.host, port: address.port};
      var taken = stationAt(endpoint);
      var use = actionButton(taken ? 'card.already' : 'card.use', 'use', function () {
        openPrinterEditor({endpoint: endpoint, name: name || ''});
      }, taken ? '' : 'btn-accent');
      use.disabled = taken;
      actions.appendChild(use);
      actions.appendChild(actionButton('card.letterTest', 'letters', function (button) {
        letterTest(button, endpoint, LETTER_TEST_PAPER, name || shown);
      }));
      li.appendChild(actions);
      list.appendChild(li);
    });
  }

  // -- printers of this computer --

  function renderLocalPrinters() {
    return invoke('list_spooler_printers').then(function (names) {
      localQueues = (Array.isArray(names) ? names : []).map(String);
      localError = null;
      localLoaded = true;
      drawLocalPrinters();
    }, function (err) {
      localQueues = [];
      localError = errorText(err);
      localLoaded = true;
      drawLocalPrinters();
    });
  }

  function drawLocalPrinters() {
    var list = $('local-list');
    list.textContent = '';
    if (localLoaded && (localError !== null || localQueues.length === 0)) {
      var li = element('li', 'hint');
      if (localError !== null) li.textContent = localError;
      else showKey(li, 'local.empty');
      list.appendChild(li);
    }
    localQueues.forEach(function (queue) {
      var li = element('li', 'pcard');
      li.setAttribute('data-queue', queue);
      var head = element('div', 'pcard-head');
      head.appendChild(element('span', 'pcard-name', queue));
      li.appendChild(head);
      var meta = element('div', 'pcard-meta');
      showKey(meta, 'local.kind');
      li.appendChild(meta);
      var endpoint = {kind: 'spooler', name: queue};
      var actions = element('div', 'pcard-actions');
      var taken = stationAt(endpoint);
      var use = actionButton(taken ? 'card.already' : 'card.use', 'use', function () {
        openPrinterEditor({endpoint: endpoint, name: ''});
      }, taken ? '' : 'btn-accent');
      use.disabled = taken;
      actions.appendChild(use);
      actions.appendChild(actionButton('card.letterTest', 'letters', function (button) {
        letterTest(button, endpoint, LETTER_TEST_PAPER, queue);
      }));
      li.appendChild(actions);
      list.appendChild(li);
    });
    var names = $('p-queues');
    names.textContent = '';
    localQueues.forEach(function (queue) {
      var option = document.createElement('option');
      option.value = queue;
      names.appendChild(option);
    });
  }

  // -- the configured stations --

  function catalogName(id) {
    var list = catalog.categories || [];
    for (var i = 0; i < list.length; i++) if (list[i] && list[i].id === id) return String(list[i].name || id);
    return null;
  }

  function unknownCategory(id) {
    return t('p.categories.unknown') + ' (' + String(id).slice(0, 8) + '…)';
  }

  function whereOf(endpoint) {
    if (!endpoint) return '';
    if (endpoint.kind === 'socket') return addressText(String(endpoint.host || ''), endpoint.port);
    if (endpoint.kind === 'builtin') return {key: 'station.builtin'};
    return {key: 'station.onThisPc'};
  }

  function itemsOf(p) {
    return function () {
      var ids = p.collectionIds || [];
      if (ids.length === 0) return t(p.receivesReceipts ? 'station.receiptsOnly' : 'station.noItems');
      var names = ids.map(function (id) { return catalogName(id) || unknownCategory(id); }).join(', ');
      return p.receivesReceipts ? names + ' ' + t('station.plusReceipts') : names;
    };
  }

  function fact(list, key, build) {
    list.appendChild(showKeyed(element('dt'), key));
    var dd = element('dd');
    showText(dd, build);
    list.appendChild(dd);
  }

  function showKeyed(el, key) {
    showKey(el, key);
    return el;
  }

  function renderStations() {
    var list = $('stations');
    list.textContent = '';
    var printers = (config.printers || []).filter(function (p) { return p; });
    $('stations-empty').hidden = printers.length > 0;
    printers.forEach(function (p) {
      var name = p.collectionName || p.id || '';
      var li = element('li', 'pcard station');
      li.setAttribute('data-id', String(p.id));
      var head = element('div', 'pcard-head');
      head.appendChild(element('span', 'pcard-name station-name', name));
      var state = element('span', 'tag');
      state.setAttribute('data-on', String(!!p.active));
      showKey(state, p.active ? 'station.on' : 'station.off');
      head.appendChild(state);
      li.appendChild(head);
      var facts = element('dl', 'pcard-facts');
      var where = whereOf(p.endpoint);
      fact(facts, 'station.where', function () { return textOf(where); });
      fact(facts, 'station.items', itemsOf(p));
      fact(facts, 'station.paper', function () { return String(p.paperWidth || '80') + ' mm · ' + t('type.' + (p.type || 'receipt')); });
      li.appendChild(facts);
      var endpoint = p.endpoint;
      var paper = p.paperWidth || '80';
      var actions = element('div', 'pcard-actions');
      actions.appendChild(actionButton('btn.testPrint', 'test', function (button) {
        runFromButton(button, function () { return invoke('print_test_ticket', {printer: p}); }, function () {
          printersNotice([{key: 'sent.test', vars: {name: name}}], 'ok');
        });
      }, 'btn-accent'));
      actions.appendChild(actionButton('btn.preview', 'preview', function (button) {
        runFromButton(button, function () { return invoke('preview_ticket', {printer: p}); }, showPreview);
      }));
      actions.appendChild(actionButton('btn.edit', 'edit', function () { openPrinterEditor({station: p}); }));
      actions.appendChild(actionButton('card.letterTest', 'letters', function (button) {
        letterTest(button, endpoint, paper, name);
      }));
      actions.appendChild(actionButton('card.sweep', 'sweep', function (button) {
        runFromButton(button, function () {
          return invoke('print_codepage_sweep', {endpoint: endpoint, paperWidth: paper});
        }, function () { printersNotice([{key: 'sent.sweep', vars: {name: name}}], 'ok'); });
      }));
      actions.appendChild(actionButton('card.rasterTest', 'raster', function (button) {
        runFromButton(button, function () {
          return invoke('print_raster_command_test', {endpoint: endpoint, paperWidth: paper, dpi: p.dpi || '203'});
        }, function () { printersNotice([{key: 'sent.rasterTest', vars: {name: name}}], 'ok'); });
      }));
      actions.appendChild(actionButton('btn.remove', 'remove', function (button) {
        button.disabled = true;
        removeStation(p.id).then(function () { button.disabled = false; });
      }, 'btn-alarm'));
      li.appendChild(actions);
      list.appendChild(li);
    });
    // The search's and this computer's cards say which printers are already stations.
    renderFound();
    drawLocalPrinters();
  }

  function removeStation(id) {
    return changePrinters(function (fresh) {
      var printers = fresh.printers || [];
      fresh.printers = printers.filter(function (p) { return !p || p.id !== id; });
      var cleared = fresh.failoverTo === id;
      if (cleared) fresh.failoverTo = null;
      return fresh.printers.length !== printers.length || cleared;
    }, $('find-notice'));
  }

  function showPreview(lines) {
    var paper = $('preview-paper');
    paper.textContent = (Array.isArray(lines) ? lines : []).map(String).join('\n');
    var dialog = $('dlg-preview');
    if (!dialog.open) dialog.showModal();
  }

  // -- the printer editor --

  // Station ids are a prefix and the time in milliseconds in base 36. Two made within one
  // millisecond would be equal and the second would replace the first, so a taken id moves
  // on to the next millisecond value until it is free (n stations take at most n steps).
  function newStationId(prefix, printers) {
    var taken = {};
    (printers || []).forEach(function (p) { if (p) taken[p.id] = true; });
    var ms = Date.now();
    for (var i = 0; i <= (printers || []).length; i++) {
      var id = prefix + '-' + (ms + i).toString(36);
      if (!taken[id]) return id;
    }
    return prefix + '-' + ms.toString(36);  // not reached: one of n + 1 values is free
  }

  function newPrinter(options) {
    return {
      id: '', endpoint: options.endpoint || {kind: 'socket', host: '', port: DEFAULT_PORT},
      channelId: '*', channelName: '', collectionIds: [], collectionName: options.name || '',
      multiple: false, type: 'receipt', withPrice: false, withSound: true, active: true,
      receivesReceipts: (config.printers || []).length === 0, fontSize: 'normal', language: 'mongolian',
      paperWidth: '80', dpi: '203', codepage: 'mongolian', codepageTable: null, raster: true,
      rasterCommand: 'gsV0', density: 'printer', ticketGap: 'normal', markAdditions: false
    };
  }

  // An edited printer opens the first folded section when one of its values there differs
  // from a new printer's.
  function differsFromDefaults(p) {
    var d = newPrinter({});
    return (p.channelId || '*') !== d.channelId || (p.type || d.type) !== d.type ||
      (p.paperWidth || d.paperWidth) !== d.paperWidth || (p.fontSize || d.fontSize) !== d.fontSize ||
      (p.language || d.language) !== d.language || !!p.active !== d.active || !!p.multiple !== d.multiple ||
      !!p.withPrice !== d.withPrice || !!p.markAdditions !== d.markAdditions || !!p.withSound !== d.withSound;
  }

  var editor = null;  // {station (null for a new one), selected ids, manual}

  function fillSelect(select, choices, value) {
    select.textContent = '';
    choices.forEach(function (c) {
      var option = document.createElement('option');
      option.value = c[0];
      if (c[1] && typeof c[1] === 'object') showKey(option, c[1].key);
      else option.textContent = String(c[1]);
      select.appendChild(option);
    });
    if (value !== undefined) select.value = value;
  }

  var codepageChoices = [];

  // The program's code pages ([value, label] pairs), for the editor's select.
  function fillCodepages(list) {
    codepageChoices = Array.isArray(list) ? list.filter(function (c) { return Array.isArray(c) && c.length >= 2; }) : [];
  }

  function kindChoices(builtin) {
    var choices = [['socket', {key: 'conn.network'}], ['spooler', {key: 'conn.usb'}]];
    if (builtin) choices.push(['builtin', {key: 'conn.builtin'}]);
    return choices;
  }

  function showConnection() {
    var kind = $('p-kind').value;
    $('p-host-field').hidden = kind !== 'socket';
    $('p-port-field').hidden = kind !== 'socket';
    $('p-queue-field').hidden = kind !== 'spooler';
  }

  function showModeFields() {
    var type = $('p-type').value;
    $('p-language-field').hidden = !(type === 'receipt' || type === 'normal');
    var raster = $('p-textmode').value === 'raster';
    $('p-raster-command-field').hidden = !raster;
    $('p-codepage-field').hidden = raster;
    $('p-codepage-table-field').hidden = raster;
  }

  // `checked`: the address and key the wizard checked but has not saved yet, which the
  // catalogue is read with instead of the saved ones.
  function ensureCatalog(checked) {
    var key = checked ? checked.apiKey : null;
    if (catalog.loaded && (!checked || catalog.key === key)) return Promise.resolve();
    return invoke('load_catalog', checked ? {apiUrl: checked.apiUrl, apiKey: checked.apiKey} : undefined).then(function (c) {
      catalog.categories = (c && c.categories) || [];
      catalog.channels = (c && c.channels) || [];
      catalog.loaded = true;
      catalog.key = key;
      catalog.error = null;
    }, function (err) { catalog.error = errorText(err); });
  }

  // By name in the page's language (Ө and Ү sit among the letters, not after Я).
  function byName(a, b) { return a.name.localeCompare(b.name, lang === 'mn' ? 'mn' : 'en'); }

  // The category rows: the catalogue's, plus every selected id it does not know; by name,
  // with the id's start added to names that occur twice.
  function categoryRows() {
    var rows = (catalog.categories || []).filter(function (c) { return c && c.id !== undefined; })
      .map(function (c) { return {id: String(c.id), name: String(c.name || c.id)}; });
    var known = {};
    rows.forEach(function (r) { known[r.id] = true; });
    editor.selected.forEach(function (id) {
      if (!known[id]) rows.push({id: id, name: unknownCategory(id), unknown: true});
    });
    rows.sort(byName);
    var seen = {};
    rows.forEach(function (r) { seen[r.name] = (seen[r.name] || 0) + 1; });
    rows.forEach(function (r) { r.label = seen[r.name] > 1 ? r.name + ' (' + r.id.slice(0, 6) + ')' : r.name; });
    return rows;
  }

  function renderCategories() {
    var manual = !catalog.loaded;
    editor.manual = manual;
    $('p-cat-manual').hidden = !manual;
    $('p-cat-search').hidden = manual;
    $('p-cat-list').hidden = manual;
    var empty = $('p-cat-empty');
    if (manual) {
      $('p-cat-manual').value = editor.selected.join(', ');
      empty.hidden = true;
      showKey($('p-cat-hint'), 'p.categories.manual');
      return;
    }
    var list = $('p-cat-list');
    list.textContent = '';
    editor.rows = categoryRows();
    editor.rows.forEach(function (row) {
      var li = element('li');
      li.setAttribute('data-id', row.id);
      var label = element('label', 'check');
      var box = element('input');
      box.type = 'checkbox';
      box.value = row.id;
      box.checked = editor.selected.indexOf(row.id) !== -1;
      box.addEventListener('change', function () {
        var at = editor.selected.indexOf(row.id);
        if (box.checked && at === -1) editor.selected.push(row.id);
        if (!box.checked && at !== -1) editor.selected.splice(at, 1);
        showCategoryHint();
      });
      label.appendChild(box);
      var name = element('span', null, row.label);
      // An unknown id's words follow the page's language.
      if (row.unknown && row.label === row.name) showText(name, function () { return unknownCategory(row.id); });
      label.appendChild(name);
      li.appendChild(label);
      list.appendChild(li);
    });
    filterCategories();
    showCategoryHint();
  }

  function filterCategories() {
    if (editor.manual) return;
    var query = $('p-cat-search').value.trim().toLowerCase();
    var shown = 0;
    var items = $('p-cat-list').children;
    for (var i = 0; i < items.length; i++) {
      var match = editor.rows[i].label.toLowerCase().indexOf(query) !== -1;
      items[i].hidden = !match;
      if (match) shown++;
    }
    var empty = $('p-cat-empty');
    if (editor.rows.length === 0) {
      showKey(empty, 'p.categories.empty');
      empty.hidden = false;
    } else if (shown === 0) {
      showKey(empty, 'p.categories.noMatch');
      empty.hidden = false;
    } else {
      empty.hidden = true;
    }
  }

  function showCategoryHint() {
    var hint = $('p-cat-hint');
    if (editor.selected.length === 0) {
      showKey(hint, 'p.categories.none');
      return;
    }
    var rows = editor.rows;
    var names = rows.filter(function (r) { return editor.selected.indexOf(r.id) !== -1; })
      .map(function (r) { return r.label; }).join(', ');
    showKey(hint, 'p.categories.some', {n: editor.selected.length, names: names});
  }

  function channelChoices(current) {
    var channels = (catalog.channels || []).filter(function (c) { return c && c.id !== undefined; })
      .map(function (c) { return {id: String(c.id), name: String(c.name || c.id)}; }).sort(byName);
    var choices = [['*', {key: 'p.channel.all'}]].concat(channels.map(function (c) { return [c.id, c.name]; }));
    if (current && current !== '*' && !channels.some(function (c) { return c.id === current; })) {
      choices.push([current, current]);
    }
    return choices;
  }

  // Opens the editor: {station} edits that station, {endpoint, name} starts a new printer
  // there, nothing starts a new network printer; {checked} is the wizard's checked key.
  function openPrinterEditor(options) {
    options = options || {};
    var station = options.station || null;
    var p = station || newPrinter(options);
    var endpoint = p.endpoint || {kind: 'socket'};
    editor = {station: station, selected: (p.collectionIds || []).map(String), rows: [], manual: false};
    var dialog = $('dlg-printer');
    dialog.removeAttribute('data-ready');
    showKey($('p-title'), station ? 'dlg.edit' : 'dlg.add');
    showNotice($('p-error'), [], 'alarm');
    fillSelect($('p-kind'), kindChoices(endpoint.kind === 'builtin'), endpoint.kind || 'socket');
    $('p-host').value = endpoint.kind === 'socket' ? String(endpoint.host || '') : '';
    $('p-port').value = String(endpoint.kind === 'socket' && endpoint.port ? endpoint.port : DEFAULT_PORT);
    $('p-queue').value = endpoint.kind === 'spooler' ? String(endpoint.name || '') : '';
    $('p-name').value = p.collectionName || '';
    $('p-cat-search').value = '';
    $('p-receipts').checked = !!p.receivesReceipts;
    fillSelect($('p-channel'), channelChoices(p.channelId), p.channelId || '*');
    $('p-type').value = p.type || 'receipt';
    $('p-paper').value = p.paperWidth || '80';
    $('p-dpi').value = p.dpi || '203';
    $('p-font').value = p.fontSize || 'normal';
    $('p-language').value = p.language || 'mongolian';
    $('p-active').checked = !!p.active;
    $('p-multiple').checked = !!p.multiple;
    $('p-price').checked = !!p.withPrice;
    $('p-marks').checked = !!p.markAdditions;
    $('p-sound').checked = !!p.withSound;
    $('p-textmode').value = p.raster ? 'raster' : 'text';
    $('p-raster-command').value = p.rasterCommand || 'gsV0';
    $('p-density').value = p.density || 'printer';
    $('p-gap').value = p.ticketGap || 'normal';
    var pages = codepageChoices.slice();
    var codepage = p.codepage || 'mongolian';
    if (!pages.some(function (c) { return c[0] === codepage; })) pages.push([codepage, codepage]);
    fillSelect($('p-codepage'), pages, codepage);
    $('p-codepage-table').value = p.codepageTable === null || p.codepageTable === undefined ? '' : String(p.codepageTable);
    $('p-more').open = !!station && differsFromDefaults(station);
    $('p-adv').open = false;
    showConnection();
    showModeFields();
    renderCategories();
    $('btn-p-save').disabled = false;
    if (!dialog.open) dialog.showModal();
    var opened = editor;
    return Promise.all([
      invoke('has_builtin_printer').then(function (yes) { return yes === true; }, function () { return false; }),
      ensureCatalog(options.checked)
    ]).then(function (answers) {
      if (editor !== opened) return;
      var kind = $('p-kind').value;
      fillSelect($('p-kind'), kindChoices(answers[0] || endpoint.kind === 'builtin'), kind);
      var channel = $('p-channel').value;
      fillSelect($('p-channel'), channelChoices(channel), channel);
      renderCategories();
      dialog.setAttribute('data-ready', '');
    });
  }

  function readEditor() {
    var kind = $('p-kind').value;
    var selected = editor.selected.slice();
    if (editor.manual) {
      selected = $('p-cat-manual').value.split(',').map(function (s) { return s.trim(); })
        .filter(function (s) { return s !== ''; });
    }
    var portText = $('p-port').value.trim();
    var port = portText === '' || isNaN(Number(portText)) ? DEFAULT_PORT : Number(portText);
    var tableText = $('p-codepage-table').value.trim();
    var table = /^\d{1,3}$/.test(tableText) && Number(tableText) <= 255 ? Number(tableText) : null;
    var endpoint = kind === 'spooler' ? {kind: 'spooler', name: $('p-queue').value.trim()}
      : kind === 'builtin' ? {kind: 'builtin'} : {kind: 'socket', host: $('p-host').value.trim(), port: port};
    var channel = $('p-channel').value;
    return {
      id: editor.station ? editor.station.id : '', endpoint: endpoint,
      channelId: channel === '' ? '*' : channel, channelName: '', collectionIds: selected,
      collectionName: $('p-name').value.trim(), multiple: $('p-multiple').checked, type: $('p-type').value,
      withPrice: $('p-price').checked, withSound: $('p-sound').checked, active: $('p-active').checked,
      receivesReceipts: $('p-receipts').checked, fontSize: $('p-font').value, language: $('p-language').value,
      paperWidth: $('p-paper').value, dpi: $('p-dpi').value, codepage: $('p-codepage').value,
      codepageTable: table, raster: $('p-textmode').value === 'raster', rasterCommand: $('p-raster-command').value,
      density: $('p-density').value, ticketGap: $('p-gap').value, markAdditions: $('p-marks').checked
    };
  }

  // The first failed check, as the text to show and the field to bring into view.
  function checkPrinter(p) {
    if (!p.collectionName) return {key: 'v.name', field: 'p-name'};
    if (p.endpoint.kind === 'socket') {
      if (!p.endpoint.host) return {key: 'v.host', field: 'p-host'};
      var port = p.endpoint.port;
      if (!(Math.floor(port) === port && port >= 1 && port <= 65535)) return {key: 'v.port', field: 'p-port'};
    }
    if (p.endpoint.kind === 'spooler' && !p.endpoint.name) return {key: 'v.queue', field: 'p-queue'};
    return null;
  }

  function showEditorProblem(problem) {
    var field = $(problem.field);
    for (var el = field.parentElement; el; el = el.parentElement) {
      if (el.tagName === 'DETAILS') el.open = true;
    }
    showNotice($('p-error'), [{key: problem.key}], 'alarm');
    if (field.scrollIntoView) field.scrollIntoView({block: 'center'});
    field.focus();
  }

  function savePrinter() {
    if (!editor) return Promise.resolve(false);
    var printer = readEditor();
    var problem = checkPrinter(printer);
    if (problem) {
      showEditorProblem(problem);
      return Promise.resolve(false);
    }
    showNotice($('p-error'), [], 'alarm');
    var button = $('btn-p-save');
    button.disabled = true;
    var opened = editor;
    return changePrinters(function (fresh) {
      var printers = (fresh.printers || []).slice();
      var saved = JSON.parse(JSON.stringify(printer));
      if (!saved.id) saved.id = newStationId(saved.collectionIds[0] || 'printer', printers);
      if (saved.receivesReceipts) {
        printers.forEach(function (p) { if (p && p.id !== saved.id) p.receivesReceipts = false; });
      }
      var at = -1;
      printers.forEach(function (p, i) { if (p && p.id === saved.id && at === -1) at = i; });
      if (at === -1) printers.push(saved);
      else printers[at] = saved;
      fresh.printers = printers;
      return true;
    }, $('p-error')).then(function (ok) {
      button.disabled = false;
      // A failed save keeps the dialog and what was typed in it.
      if (ok && editor === opened) {
        editor = null;
        $('dlg-printer').close();
      }
      return ok;
    });
  }

  function closePrinterEditor() {
    editor = null;
    var dialog = $('dlg-printer');
    if (dialog.open) dialog.close();
  }

  function wirePrinters() {
    $('btn-scan').addEventListener('click', scanNetwork);
    $('btn-add-manual').addEventListener('click', function () { openPrinterEditor({}); });
    $('btn-local-refresh').addEventListener('click', renderLocalPrinters);
    $('printer-form').addEventListener('submit', function (e) {
      e.preventDefault();
      savePrinter();
    });
    $('btn-p-cancel').addEventListener('click', closePrinterEditor);
    $('dlg-printer').addEventListener('close', function () { editor = null; });
    $('p-kind').addEventListener('change', showConnection);
    $('p-type').addEventListener('change', showModeFields);
    $('p-textmode').addEventListener('change', showModeFields);
    $('p-cat-search').addEventListener('input', filterCategories);
  }

  // ---------------------------------------------------------------------------------------
  // Settings tab
  // ---------------------------------------------------------------------------------------

  var shown = null;  // what the form showed when it was last filled

  function stripSlashes(text) { return String(text || '').replace(/\/+$/, ''); }

  function posSiteShown(posUrl) {
    var address = stripSlashes(posUrl) || POS_SITE_V2;
    return address === POS_SITE_V1 || address === POS_SITE_V2 ? address : '';
  }

  function readForm() {
    return {
      apiKey: $('f-key').value,
      apiUrl: $('f-api-url').value,
      posUrl: $('f-pos-url').value,
      autoOpenPos: $('f-auto-open').checked,
      autoStart: $('f-auto-start').checked,
      failoverTo: $('f-failover').value
    };
  }

  function renderSettingsForm() {
    $('f-key').value = config.apiKey || '';
    $('f-api-url').value = config.apiUrl || '';
    $('f-pos-url').value = config.posUrl || '';
    $('f-auto-open').checked = !!config.autoOpenPos;
    $('f-auto-start').checked = !!config.autoStart;
    var select = $('f-failover');
    select.textContent = '';
    var none = document.createElement('option');
    none.value = '';
    none.setAttribute('data-i18n', 'set.failover.none');
    none.textContent = t('set.failover.none');
    select.appendChild(none);
    (config.printers || []).forEach(function (p) {
      var option = document.createElement('option');
      option.value = p.id;
      option.textContent = p.collectionName || p.id;
      select.appendChild(option);
    });
    select.value = config.failoverTo || '';
    if (select.value !== (config.failoverTo || '')) select.value = '';
    $('f-pos-domain').value = posSiteShown(config.posUrl);
    shown = readForm();
  }

  function saveSettings() {
    var now = readForm();
    var before = shown || now;
    return change(function (fresh) {
      var touched = false;
      if (now.apiUrl !== before.apiUrl) { fresh.apiUrl = now.apiUrl.trim(); touched = true; }
      if (now.apiKey !== before.apiKey) { fresh.apiKey = now.apiKey; touched = true; }
      if (now.posUrl !== before.posUrl) { fresh.posUrl = now.posUrl.trim(); touched = true; }
      if (now.autoOpenPos !== before.autoOpenPos) { fresh.autoOpenPos = now.autoOpenPos; touched = true; }
      if (now.autoStart !== before.autoStart) { fresh.autoStart = now.autoStart; touched = true; }
      if (now.failoverTo !== before.failoverTo) { fresh.failoverTo = now.failoverTo || null; touched = true; }
      return touched;
    }).then(function (ok) {
      if (ok) showNotice($('settings-notice'), [{key: 'set.saved'}], 'ok');
    });
  }

  function choosePosSite() {
    var site = $('f-pos-domain').value;
    if (!site) return Promise.resolve();
    return change(function (fresh) {
      if (stripSlashes(fresh.posUrl) === site) return false;
      fresh.posUrl = site;
      return true;
    }).then(function (ok) {
      if (ok) return invoke('open_pos', {reload: true}).then(null, showError);
    });
  }

  function testConnection() {
    var notice = $('settings-notice');
    showNotice(notice, [{key: 'set.testing'}], 'neutral');
    return invoke('test_connection', {apiUrl: $('f-api-url').value.trim(), apiKey: $('f-key').value})
      .then(function (branch) {
        showNotice(notice, [{key: 'set.connected', vars: {branch: errorText(branch)}}], 'ok');
      }, function (err) {
        showNotice(notice, errorLines(err), 'alarm');
      });
  }

  function testAdmin() {
    var notice = $('settings-notice');
    showNotice(notice, [{key: 'set.testing'}], 'neutral');
    return invoke('test_admin_connection').then(function (device) {
      showNotice(notice, [{key: 'set.admin.ok', vars: {device: errorText(device)}}], 'ok');
    }, function (err) {
      showNotice(notice, [errorText(err)], 'alarm');
    });
  }

  function readLogs() {
    var pre = $('logs-text');
    return invoke('tail_logs').then(function (text) {
      var trimmed = String(text || '').trim();
      if (trimmed) {
        pre.removeAttribute('data-i18n');
        pre.textContent = trimmed;
      } else {
        showKey(pre, 'logs.empty');
      }
      pre.scrollTop = pre.scrollHeight;
    }, function (err) {
      pre.removeAttribute('data-i18n');
      pre.textContent = errorText(err);
    });
  }

  function openLogs() {
    var dialog = $('dlg-logs');
    if (!dialog.open) dialog.showModal();
    return readLogs();
  }

  // ---------------------------------------------------------------------------------------
  // First run: the activation screen and the setup wizard
  // ---------------------------------------------------------------------------------------

  // The wizard's environments, written by the build from the deployment settings.
  var ENVIRONMENTS = {
    prod: {apiUrl: '%SETUP_PROD_API_URL%', posUrl: '%SETUP_PROD_POS_URL%'},
    develop: {apiUrl: '%SETUP_DEVELOP_API_URL%', posUrl: '%SETUP_DEVELOP_POS_URL%'}
  };
  var ACTIVATION_HIDE_MS = 900;
  var LAST_STEP = 3;

  var wizard = {
    open: false,
    step: 0,
    tested: false,
    candidates: [],   // {name, kind: [text or {key, vars}], endpoint}
    results: {},      // station id -> true (printed) or false (failed)
    reasons: {},      // station id -> the lines of a printer's own refusal (out of paper, ...)
    printing: {}      // station id -> a test print is running
  };
  var autoDetectRunning = false;

  function trimmed(text) { return String(text === undefined || text === null ? '' : text).trim(); }

  // What a detection found, less what is already a station.
  function candidatesFrom(detected, printers) {
    var found = [];
    if (detected && detected.builtin === true) {
      found.push({name: t('auto.builtin'), kind: [{key: 'auto.builtin'}], endpoint: {kind: 'builtin'}});
    }
    ((detected && detected.queues) || []).forEach(function (queue) {
      found.push({name: String(queue), kind: [{key: 'auto.usb'}], endpoint: {kind: 'spooler', name: String(queue)}});
    });
    ((detected && detected.network) || []).forEach(function (probe) {
      var address = parseProbeAddress(probe && probe.address);
      var endpoint = {kind: 'socket', host: address.host, port: address.port};
      found.push({name: printerNameFromIdentity(probe && probe.identity) || endpoint.host,
        kind: [{key: 'auto.network'}, ' · ' + endpoint.host], endpoint: endpoint});
    });
    return found.filter(function (c) { return !hasStationAt(printers, c.endpoint); });
  }

  // A candidate becomes a new printer with the editor's defaults; it prints the receipt only
  // when no station does yet.
  function candidateStation(candidate, name, printers) {
    var station = newPrinter({endpoint: candidate.endpoint, name: name});
    station.id = newStationId('printer', printers);
    station.receivesReceipts = !(printers || []).some(function (p) { return p && p.receivesReceipts; });
    return station;
  }

  // Adds a candidate as a new station through Save; answers the station, or null when it was
  // not added (the save failed, or the settings already hold that printer).
  function addCandidate(candidate, name) {
    var added = null;
    return change(function (fresh) {
      fresh.printers = fresh.printers || [];
      if (hasStationAt(fresh.printers, candidate.endpoint)) return false;
      added = candidateStation(candidate, name, fresh.printers);
      fresh.printers.push(added);
      return true;
    }).then(function (ok) {
      wizard.candidates = wizard.candidates.filter(function (c) { return !stationAt(c.endpoint); });
      renderWizard();
      return ok && added && stationById(added.id) ? added : null;
    });
  }

  function stationById(id) {
    var printers = config.printers || [];
    for (var i = 0; i < printers.length; i++) if (printers[i] && printers[i].id === id) return printers[i];
    return null;
  }

  // The automatic search reports in the wizard and on Home, where an activated till lands.
  function showAuto(key, vars, tone) {
    var lines = Array.isArray(key) ? key : [{key: key, vars: vars}];
    showNotice($('setup-auto-notice'), lines, tone);
    showNotice($('auto-notice'), lines, tone);
  }

  // After a key was checked: when the settings hold no station yet, look for printers; one
  // found becomes the till's printer and prints its test ticket, several wait for the
  // Printers step.
  function autoDetect() {
    if (autoDetectRunning || (config.printers || []).length > 0) return Promise.resolve();
    autoDetectRunning = true;
    showAuto('auto.searching', null, 'neutral');
    return invoke('detect_printers').then(function (detected) {
      var found = candidatesFrom(detected, config.printers);
      if (found.length === 0) {
        showAuto('auto.none', null, 'warn');
        return;
      }
      if (found.length > 1) {
        wizard.candidates = found;
        renderWizard();
        showAuto('auto.many', {n: found.length}, 'ok');
        return;
      }
      var candidate = found[0];
      return addCandidate(candidate, t('auto.station')).then(function (station) {
        if (!station) return;
        return invoke('print_test_ticket', {printer: station}).then(function () {
          noteTestPrint(station.id, true);
          showAuto('auto.single', {name: candidate.name}, 'ok');
        }, function (err) {
          noteTestPrint(station.id, false, err);
          showAuto('auto.singleFail', {name: candidate.name}, 'warn');
        });
      });
    }).then(null, function (err) {
      showAuto(errorLines(err), null, 'alarm');
    }).then(function () {
      autoDetectRunning = false;
      renderWizard();
    });
  }

  // --- The activation screen

  var activationTimer = null;

  function setActivationStatus(state, key, vars) {
    var line = $('act-status');
    line.setAttribute('data-state', state);
    if (Array.isArray(key)) showText(line, function () { return key.map(textOf).join('\n'); });
    else if (key) showKey(line, key, vars);
    else showText(line, function () { return ''; });
  }

  function updateConnectButton() {
    $('act-go').disabled = trimmed($('act-key').value) === '';
  }

  function showActivation() {
    $('act-key').value = config.apiKey || '';
    updateConnectButton();
    setActivationStatus('idle');
    $('activation').hidden = false;
    $('act-key').focus();
  }

  function hideActivation() {
    $('activation').hidden = true;
  }

  function signInWithBrowser() {
    return invoke('open_connect_page').then(function () {
      setActivationStatus('working', 'activate.waiting');
    }, function (err) {
      console.warn('[zelmo] could not open the browser:', err);
      setActivationStatus('bad', 'activate.browserFailed');
      $('act-key').focus();
    });
  }

  function connect(byLink) {
    var key = trimmed($('act-key').value);
    if (!key) return Promise.resolve();
    var button = $('act-go');
    button.disabled = true;
    setActivationStatus('working', 'activate.working');
    return invoke('test_connection', {apiUrl: config.apiUrl || '', apiKey: key}).then(function (branch) {
      setActivationStatus('ok', 'activate.ok', {branch: errorText(branch)});
      return change(function (fresh) {
        fresh.apiKey = key;
        fresh.onboarded = true;
        return true;
      }).then(function (saved) {
        if (!saved || !config.onboarded) {
          // Not paired after all: saying "connected" would send the till into service
          // without its key.
          setActivationStatus('bad', 'err.save');
          updateConnectButton();
          return;
        }
        // The control channel reads the key from the settings, so it opens only now that
        // the save has landed.
        invoke('ensure_control_channel').then(null, function (err) {
          console.warn('[zelmo] could not open the control channel:', err);
        });
        autoDetect();
        clearTimeout(activationTimer);
        activationTimer = setTimeout(function () {
          hideActivation();
          if (byLink) {
            invoke('open_pos_with_session').then(null, function (err) {
              console.warn('[zelmo] could not open the signed-in POS:', err);
            });
          }
        }, ACTIVATION_HIDE_MS);
      });
    }, function (err) {
      setActivationStatus('bad', errorLines(err));
      updateConnectButton();
    });
  }

  // A key that came by link: while the till is not paired, it fills the field and connects.
  function takeKeyFromLink() {
    if (!configLoaded || config.onboarded) return Promise.resolve();
    return invoke('take_activation_key').then(null, function () { return null; }).then(function (key) {
      if (typeof key !== 'string' || trimmed(key) === '' || config.onboarded) return;
      if (wizard.open) {
        // The wizard stands over the activation screen: the key is checked where the manager
        // is looking, on its first step.
        $('setup-key').value = trimmed(key);
        wizard.tested = false;
        wizard.step = 0;
        renderWizard();
        return checkWizardKey();
      }
      if ($('activation').hidden) showActivation();
      $('act-key').value = key;
      updateConnectButton();
      connect(true);
    });
  }

  // Start-up: a till whose settings were read and say it is not paired shows the activation
  // screen (an unreadable settings file shows its error instead: nothing could be saved).
  function startActivation() {
    if (!configLoaded || config.onboarded) return Promise.resolve();
    showActivation();
    return takeKeyFromLink();
  }

  // --- The setup wizard

  function chooseEnvironment() {
    var pos = trimmed(config.posUrl);
    var api = trimmed(config.apiUrl);
    var names = ['prod', 'develop'];
    if (config.onboarded) {
      // A till in service keeps its addresses until the manager picks a preset: a hidden
      // preset must never replace a custom back end at Finish.
      for (var k = 0; k < names.length; k++) {
        var preset = ENVIRONMENTS[names[k]];
        if (preset.posUrl === pos && preset.apiUrl === api) return {name: names[k], preset: preset};
      }
      return {name: 'custom', preset: {apiUrl: config.apiUrl || '', posUrl: config.posUrl || ''}};
    }
    for (var i = 0; i < names.length; i++) {
      if (ENVIRONMENTS[names[i]].posUrl === pos) return {name: names[i], preset: ENVIRONMENTS[names[i]]};
    }
    if (pos) return {name: 'custom', preset: {apiUrl: config.apiUrl || '', posUrl: config.posUrl || ''}};
    var name = devMode ? 'develop' : 'prod';
    return {name: name, preset: ENVIRONMENTS[name]};
  }

  function chooseEnvironmentByHand() {
    var name = $('setup-env').value;
    if (!ENVIRONMENTS[name]) return;
    $('setup-api-url').value = ENVIRONMENTS[name].apiUrl;
    $('setup-pos-url').value = ENVIRONMENTS[name].posUrl;
  }

  // By request (the activation screen, "Run setup again") it opens on a paired till too.
  function openWizard(byRequest, typedKey) {
    if (!byRequest && config.onboarded) return;
    var env = chooseEnvironment();
    $('setup-env').value = env.name;
    $('setup-api-url').value = env.preset.apiUrl;
    $('setup-pos-url').value = env.preset.posUrl;
    $('setup-advanced').hidden = !devMode;
    var saved = trimmed(config.apiKey);
    var key = trimmed(typedKey) || config.apiKey || '';
    $('setup-key').value = key;
    // Opened by request with the key the settings already hold: that key is taken as checked.
    wizard.tested = !!byRequest && saved !== '' && trimmed(key) === saved;
    wizard.step = 0;
    wizard.open = true;
    showNotice($('setup-test-notice'), [], 'neutral');
    showNotice($('setup-pos-notice'), [], 'neutral');
    showNotice($('setup-scan-notice'), [], 'neutral');
    showNotice($('setup-notice'), [], 'neutral');
    renderWizard();
    $('setup').hidden = false;
  }

  function setUpMyself() {
    var key = trimmed($('act-key').value);
    hideActivation();
    openWizard(true, key);
  }

  function closeWizard() {
    wizard.open = false;
    $('setup').hidden = true;
  }

  // Leaves without Finish: nothing the wizard holds is saved, and a till not yet paired is
  // back on the activation screen.
  function leaveWizard() {
    closeWizard();
    if (configLoaded && !config.onboarded) showActivation();
  }

  function placeText(endpoint) {
    if (!endpoint) return '';
    if (endpoint.kind === 'socket') {
      return addressText(String(endpoint.host || ''), endpoint.port);
    }
    if (endpoint.kind === 'spooler') return String(endpoint.name || '');
    return t('auto.builtin');
  }

  function stationRow(station, extra) {
    var li = element('li');
    li.setAttribute('data-id', station.id);
    var text = li.appendChild(element('span', 'grow'));
    text.appendChild(element('span', 'station-name', station.collectionName || station.id));
    text.appendChild(element('small', 'mono', placeText(station.endpoint)));
    if (extra) extra(li);
    return li;
  }

  function renderPrintersStep() {
    var stations = $('setup-stations');
    stations.textContent = '';
    var active = activeStations();
    active.forEach(function (station) { stations.appendChild(stationRow(station)); });
    var list = $('setup-candidates');
    list.textContent = '';
    // A printer added some other way (the editor's "Add by hand") is no longer a candidate.
    wizard.candidates = wizard.candidates.filter(function (c) { return !stationAt(c.endpoint); });
    wizard.candidates.forEach(function (candidate) {
      var li = element('li');
      var text = li.appendChild(element('span', 'grow'));
      text.appendChild(element('span', 'candidate-name', candidate.name));
      showText(text.appendChild(element('small')), function () { return candidate.kind.map(textOf).join(''); });
      li.appendChild(actionButton('auto.add', 'add', function (add) {
        add.disabled = true;
        addCandidate(candidate, candidate.name);
      }));
      list.appendChild(li);
    });
    $('setup-printers-empty').hidden = active.length > 0 || wizard.candidates.length > 0;
  }

  function renderTestStep() {
    var list = $('setup-tests');
    list.textContent = '';
    var active = activeStations();
    active.forEach(function (station) {
      list.appendChild(stationRow(station, function (li) {
        var state = element('span', 'state');
        var result = wizard.results[station.id];
        state.setAttribute('data-result', result === true ? 'printed' : result === false ? 'failed' : 'none');
        var reason = result === false ? wizard.reasons[station.id] : null;
        if (reason) showText(state, function () { return reason.map(textOf).join(' '); });
        else showKey(state, result === true ? 'setup.4.printed' : result === false ? 'setup.4.noResponse' : 'setup.4.notTested');
        var running = !!wizard.printing[station.id];
        var test = actionButton(running ? 'setup.4.printing' : 'btn.testPrint', 'test', function () { testPrint(station); });
        test.disabled = running;
        li.appendChild(state);
        li.appendChild(test);
      }));
    });
    $('setup-tests-empty').hidden = active.length > 0;
    var notPrinted = active.filter(function (s) { return wizard.results[s.id] !== true; }).length;
    if (notPrinted > 0 && active.length > 0) showNotice($('setup-warn'), [{key: 'setup.4.warn', vars: {n: notPrinted}}], 'warn');
    else showNotice($('setup-warn'), [], 'warn');
  }

  // A printer that answered it cannot print (out of paper, cover open, offline) is shown with
  // its reason; one that did not answer is "No response".
  function noteTestPrint(id, printed, err) {
    wizard.results[id] = printed;
    var text = printed ? '' : errorText(err);
    wizard.reasons[id] = text.indexOf(' reports: ') !== -1 ? errorLines(err) : null;
  }

  function testPrint(station) {
    wizard.printing[station.id] = true;
    renderWizard();
    return invoke('print_test_ticket', {printer: station}).then(function () {
      noteTestPrint(station.id, true);
    }, function (err) {
      noteTestPrint(station.id, false, err);
    }).then(function () {
      delete wizard.printing[station.id];
      renderWizard();
    });
  }

  function renderWizard() {
    if (!wizard.open) return;
    var step = wizard.step;
    var panes = document.querySelectorAll('#setup .setup-pane');
    for (var i = 0; i < panes.length; i++) panes[i].hidden = Number(panes[i].dataset.pane) !== step;
    var marks = document.querySelectorAll('#setup-steps li');
    for (var j = 0; j < marks.length; j++) {
      var n = Number(marks[j].dataset.step);
      marks[j].setAttribute('data-state', n === step ? 'current' : n < step ? 'done' : 'todo');
      if (n === step) marks[j].setAttribute('aria-current', 'step');
      else marks[j].removeAttribute('aria-current');
    }
    $('setup-back').disabled = step === 0;
    var next = $('setup-next');
    showKey(next, step === LAST_STEP ? 'setup.finish' : 'setup.next');
    next.disabled = step === 0 && !wizard.tested;
    var skip = $('setup-skip');
    skip.disabled = !wizard.tested;
    skip.hidden = step === LAST_STEP;
    // The search's news concerns the steps up to the printers; the test step has its own.
    $('setup-auto-notice').classList.toggle('past', step === LAST_STEP);
    if (step === 2) renderPrintersStep();
    if (step === LAST_STEP) renderTestStep();
  }

  function checkWizardKey() {
    var button = $('setup-test');
    var notice = $('setup-test-notice');
    button.disabled = true;
    showNotice(notice, [{key: 'set.testing'}], 'neutral');
    return invoke('test_connection', {apiUrl: trimmed($('setup-api-url').value), apiKey: trimmed($('setup-key').value)})
      .then(function (branch) {
        wizard.tested = true;
        showNotice(notice, [{key: 'set.connected', vars: {branch: errorText(branch)}}], 'ok');
        autoDetect();
      }, function (err) {
        wizard.tested = false;
        showNotice(notice, errorLines(err), 'alarm');
      }).then(function () {
        button.disabled = false;
        renderWizard();
      });
  }

  function openPosFromWizard() {
    var notice = $('setup-pos-notice');
    return invoke('open_pos').then(function (url) {
      showNotice(notice, [{key: 'setup.2.opened', vars: {url: errorText(url)}}], 'ok');
    }, function (err) {
      showNotice(notice, errorLines(err), 'alarm');
    });
  }

  function searchFromWizard() {
    var button = $('setup-scan');
    var notice = $('setup-scan-notice');
    button.disabled = true;
    showKey(button, 'find.scanning');
    showNotice(notice, [], 'neutral');
    return invoke('detect_printers').then(function (detected) {
      wizard.candidates = candidatesFrom(detected, config.printers);
      if (wizard.candidates.length === 0) showNotice(notice, [{key: 'find.none'}], 'warn');
    }, function (err) {
      showNotice(notice, errorLines(err), 'alarm');
    }).then(function () {
      button.disabled = false;
      showKey(button, 'find.scan');
      renderWizard();
    });
  }

  // The key is saved only at Finish, so the editor reads the catalogue with the one checked.
  function addByHand() {
    var checked = null;
    var key = trimmed($('setup-key').value);
    if (wizard.tested && key) checked = {apiUrl: trimmed($('setup-api-url').value) || trimmed(config.apiUrl), apiKey: key};
    openPrinterEditor({checked: checked});
  }

  function finishWizard() {
    var apiUrl = trimmed($('setup-api-url').value);
    var posUrl = trimmed($('setup-pos-url').value);
    var key = trimmed($('setup-key').value);
    var button = $('setup-next');
    button.disabled = true;
    return change(function (fresh) {
      if (apiUrl) fresh.apiUrl = apiUrl;
      if (posUrl) fresh.posUrl = posUrl;
      if (key) fresh.apiKey = key;
      fresh.onboarded = true;
      return true;
    }).then(function (saved) {
      if (saved && config.onboarded) {
        closeWizard();
        return;
      }
      showNotice($('setup-notice'), [{key: 'err.save'}], 'alarm');
      renderWizard();
    });
  }

  function wizardForward() {
    if (wizard.step < LAST_STEP) {
      if (wizard.step === 0 && !wizard.tested) return;
      wizard.step++;
      renderWizard();
      return;
    }
    finishWizard();
  }

  function wizardBack() {
    if (wizard.step > 0) wizard.step--;
    renderWizard();
  }

  function wireSetup() {
    $('act-key').addEventListener('input', updateConnectButton);
    $('act-form').addEventListener('submit', function (e) {
      e.preventDefault();
      if (!$('act-go').disabled) connect(false);
    });
    $('act-browser').addEventListener('click', signInWithBrowser);
    $('act-advanced').addEventListener('click', setUpMyself);
    $('setup-env').addEventListener('change', chooseEnvironmentByHand);
    var toCustom = function () { $('setup-env').value = 'custom'; };
    $('setup-api-url').addEventListener('input', toCustom);
    $('setup-pos-url').addEventListener('input', toCustom);
    $('setup-key').addEventListener('input', function () {
      wizard.tested = false;
      showNotice($('setup-test-notice'), [], 'neutral');
      renderWizard();
    });
    $('setup-test').addEventListener('click', checkWizardKey);
    $('setup-open-pos').addEventListener('click', openPosFromWizard);
    $('setup-scan').addEventListener('click', searchFromWizard);
    $('setup-manual').addEventListener('click', addByHand);
    $('setup-next').addEventListener('click', wizardForward);
    $('setup-back').addEventListener('click', wizardBack);
    $('setup-close').addEventListener('click', leaveWizard);
    $('setup-skip').addEventListener('click', function () { if (wizard.tested) finishWizard(); });
    $('btn-rerun').addEventListener('click', function () { openWizard(true); });
    try {
      window.__ZELMO__.listen('zelmo://activation-key', function () { takeKeyFromLink(); });
    } catch (err) {
      console.warn('[zelmo] event stream unavailable:', err);
    }
  }

  // ---------------------------------------------------------------------------------------
  // Updates
  // ---------------------------------------------------------------------------------------

  var updater = null;
  // The program's answer to updater_install where it installs nothing itself.
  var INSTALL_NOT_AVAILABLE = 'installing updates is not available on this platform';

  // The updater's client calls, loaded only when an update check runs.
  function loadUpdater() {
    if (!updater) {
      updater = new Promise(function (resolve, reject) {
        var s = document.createElement('script');
        s.src = updaterScript;
        s.onload = function () { resolve(window.zelmoUpdater); };
        s.onerror = function () { updater = null; reject(new Error('updater script failed to load')); };
        document.head.appendChild(s);
      });
    }
    return updater;
  }

  function showUpdate(key, vars, tone) {
    showNotice($('update'), key ? [{key: key, vars: vars}] : [], tone);
  }

  function checkForUpdates() {
    if (pendingInstall) return tryPendingInstall();
    return invoke('android_update_check').then(function (info) {
      return info && info.supported;
    }, function () { return false; }).then(function (android) {
      // The Android path (install permission, installer address) has no desktop counterpart.
      if (android) return null;
      return loadUpdater().then(function (client) { return client.check(); }).then(function (update) {
        if (!update) return null;
        showUpdate('upd.downloading', {v: update.version}, 'neutral');
        return update.download().then(function () {
          pendingInstall = {
            version: update.version,
            run: function () {
              return update.install().then(function () { return invoke('relaunch_for_update'); });
            }
          };
          return tryPendingInstall();
        }, function () {
          showUpdate('upd.failed', null, 'warn');
        });
      }, function (err) {
        console.warn('[update] check failed', err);
      });
    });
  }

  function tryPendingInstall() {
    if (!pendingInstall || installTrying) return Promise.resolve();
    installTrying = true;
    return invoke('update_gate').then(function (gate) {
      var pending = pendingInstall;
      if (!pending) return;
      if (!gate || !gate.safe) {
        showUpdate('upd.waiting', {v: pending.version}, 'warn');
        return;
      }
      pendingInstall = null;
      showUpdate('upd.installing', {v: pending.version}, 'ok');
      return pending.run().then(null, function (err) {
        // Where the program cannot install (Linux), asking again would change nothing: the
        // verified download waits for a person.
        if (String(err && err.message !== undefined ? err.message : err) === INSTALL_NOT_AVAILABLE) {
          showUpdate('upd.manual', {v: pending.version}, 'neutral');
          return;
        }
        pendingInstall = pending;
        showUpdate('upd.failed', null, 'warn');
      });
    }, function () { /* tried again at the next refresh */ }).then(function () {
      installTrying = false;
    });
  }

  // ---------------------------------------------------------------------------------------
  // Wiring and start-up
  // ---------------------------------------------------------------------------------------

  function showTab(name) {
    var pages = document.querySelectorAll('.page');
    for (var i = 0; i < pages.length; i++) pages[i].hidden = pages[i].dataset.page !== name;
    var tabs = document.querySelectorAll('.tab');
    for (var j = 0; j < tabs.length; j++) tabs[j].setAttribute('aria-selected', String(tabs[j].dataset.tab === name));
  }

  function onTouchTablet() {
    var ua = navigator.userAgent || '';
    return /Android|iPad|iPhone/.test(ua) || (/Macintosh/.test(ua) && navigator.maxTouchPoints > 1);
  }

  function wire() {
    var keys = document.querySelectorAll('.lang-key');
    for (var i = 0; i < keys.length; i++) {
      keys[i].addEventListener('click', function (e) { setLanguage(e.currentTarget.dataset.lang); });
    }
    var tabs = document.querySelectorAll('.tab');
    for (var j = 0; j < tabs.length; j++) {
      tabs[j].addEventListener('click', function (e) { showTab(e.currentTarget.dataset.tab); });
    }
    $('btn-switch').addEventListener('click', toggleAgent);
    $('btn-open-pos').addEventListener('click', function () { invoke('open_pos').then(actionDone, showError); });
    $('btn-monitor').addEventListener('click', function () { invoke('open_order_monitor').then(actionDone, showError); });
    $('btn-kitchen').addEventListener('click', toggleKitchen);
    $('btn-feed-clear').addEventListener('click', clearFeed);
    $('gauge-queue').addEventListener('click', openQueue);
    $('btn-queue-clear').addEventListener('click', clearQueue);
    wirePrinters();
    $('settings-form').addEventListener('submit', function (e) { e.preventDefault(); saveSettings(); });
    $('f-pos-domain').addEventListener('change', choosePosSite);
    $('btn-test').addEventListener('click', testConnection);
    $('btn-admin').addEventListener('click', testAdmin);
    $('btn-logs').addEventListener('click', openLogs);
    $('btn-logs-refresh').addEventListener('click', readLogs);
    $('btn-logs-folder').addEventListener('click', function () {
      invoke('open_logs').then(null, function (err) { $('logs-text').textContent = errorText(err); });
    });
    var closers = document.querySelectorAll('[data-close]');
    for (var k = 0; k < closers.length; k++) {
      closers[k].addEventListener('click', function (e) { e.currentTarget.closest('dialog').close(); });
    }
    $('opt-pos-v1').value = POS_SITE_V1;
    $('opt-pos-v2').value = POS_SITE_V2;
    wireSetup();
  }

  // The film grain: random grey pixels at the window's size, painted again after a resize.
  function paintGrain() {
    var canvas = document.createElement('canvas');
    canvas.className = 'grain';
    canvas.setAttribute('aria-hidden', 'true');
    document.body.appendChild(canvas);
    var paint = function () {
      var w = Math.min(window.innerWidth || 0, 4096), h = Math.min(window.innerHeight || 0, 4096);
      var g = canvas.getContext && canvas.getContext('2d');
      if (!g || w < 1 || h < 1) return;
      canvas.width = w;
      canvas.height = h;
      var image = g.createImageData(w, h);
      var px = image.data;
      for (var i = 0; i < px.length; i += 4) {
        var v = Math.random() * 255;
        px[i] = px[i + 1] = px[i + 2] = v;
        px[i + 3] = 255;
      }
      g.putImageData(image, 0, 0);
    };
    var timer = null;
    window.addEventListener('resize', function () {
      clearTimeout(timer);
      timer = setTimeout(paint, 200);
    });
    paint();
  }

  // The live lamp's slow pulse: a few opacity steps a second from a timer, stopped while the
  // lamp is not live or the page is out of sight. A CSS animation would have the engine draw
  // the window every frame, which on a till painting in software costs a core.
  var PULSE_LEVELS = [1, 0.72, 0.45, 0.72];
  var PULSE_STEP_MS = 700;
  var pulseTimer = null;
  var pulseStep = 0;
  function pulseLamp() {
    pulseTimer = null;
    var lamp = $('lamp');
    if (lamp.getAttribute('data-state') !== 'live' || document.visibilityState === 'hidden') {
      pulseStep = 0;
      lamp.style.opacity = '';
      return;
    }
    pulseStep = (pulseStep + 1) % PULSE_LEVELS.length;
    lamp.style.opacity = String(PULSE_LEVELS[pulseStep]);
    pulseTimer = setTimeout(pulseLamp, PULSE_STEP_MS);
  }
  function startPulse() {
    if (pulseTimer === null) pulseTimer = setTimeout(pulseLamp, PULSE_STEP_MS);
  }

  var coverGone = false;
  function removeCover() {
    if (coverGone) return;
    coverGone = true;
    document.documentElement.dataset.boot = 'ready';
    var cover = $('boot');
    if (!cover) return;
    cover.classList.add('done');
    cover.setAttribute('aria-busy', 'false');
    setTimeout(function () { cover.hidden = true; }, 300);
  }

  function start() {
    setTimeout(removeCover, BOOT_COVER_MAX_MS);                           // 1
    wire();                                                               // 2
    paintGrain();
    document.addEventListener('visibilitychange', startPulse);
    applyLanguage();
    showTab('home');
    invoke('is_dev').then(function (dev) { return dev === true; }, function () { return false; })
      .then(function (dev) {                                              // 3
        devMode = dev;
        $('advanced').hidden = !dev;
        if (onTouchTablet()) {
          $('btn-monitor').hidden = true;
          $('local-section').hidden = true;
        }
        return invoke('codepages').then(fillCodepages, function (err) {   // 4
          console.warn('[zelmo] codepages unavailable:', err);
        });
      })
      .then(ensureCatalog)                                                // 5
      .then(function () {                                                 // 6
        return loadConfig().then(renderConfig, function () {
          showProblems([], 'warn');
          renderConfig();
        });
      })
      .then(function () {
        invoke('config_location').then(function (path) {
          showKey($('config-path'), 'set.configPath', {path: errorText(path)});
        }, function () {});
        return renderLocalPrinters();                                     // 7
      })
      .then(refreshStatus)                                                // 8
      .then(startActivation)                                              // 9
      .then(function () {
        removeCover();                                                    // 10
        try {                                                             // 11
          window.__ZELMO__.listen('zelmo://agent', onAgentEvent);
        } catch (err) {
          console.warn('[zelmo] event stream unavailable:', err);
        }
        setInterval(refreshStatus, STATUS_REFRESH_MS);                    // 12
        invoke('app_version').then(function (v) {                        // 13
          $('version').textContent = 'v' + String(v);
        }, function () {});
        if (!devMode) {                                                   // 14
          checkForUpdates();
          setInterval(checkForUpdates, UPDATE_CHECK_MS);
        }
      })
      .then(null, function (err) {
        console.warn('[zelmo] start-up failed:', err);
        removeCover();
      });
  }

  // The page's own functions, for the tests that drive it in a browser.
  window.zelmoPanel = Object.freeze({
    t: t,
    texts: TEXTS,
    mapError: mapError,
    errorLines: errorLines,
    shortOrderNumber: shortOrderNumber,
    stationName: function (id) { return textOf(stationName(id)); },
    problemText: function (problems) { return (problems || []).map(function (p) { var l = problemLine(p); return t(l.key, l.vars); }); },
    describeEvent: function (ev) { var r = describeEvent(ev); return r.raw !== undefined ? r.raw : t(r.key, r.vars) + (r.suffix || ''); },
    refreshStatus: refreshStatus,
    checkForUpdates: checkForUpdates,
    posSites: [POS_SITE_V1, POS_SITE_V2]
  });

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
