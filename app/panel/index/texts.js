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
    'err.cutShort': ['Хэвлэгч баримтыг хэвлэж дуусаагүй — хэсэг нь дутуу байж магадгүй. Хэвлэгчээ шалгаад дарааллаас дахин хэвлэнэ үү.',
      'The printer stopped in the middle of a ticket, so part of it may be missing. Check the printer, then reprint the ticket from the queue.'],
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

