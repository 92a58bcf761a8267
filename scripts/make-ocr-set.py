#!/usr/bin/python3
"""Draws the text-recognition test set: phone screenshots (1080 x 2400, 1440 x 3200 and
720 x 1600, PNG and JPEG) and photographed documents and screens (12 megapixels, in good and
poor light, at an angle, turned) of the kinds that trouble a single global threshold, each with its true text.

    make-ocr-set.py OUT_DIR

writes OUT_DIR/<name>.png or .jpg, OUT_DIR/<name>.txt (the true text, one line per text
line in reading order) and OUT_DIR/index.tsv (file, kind, locale of the reader). The
output depends only on this script and the fonts: randomness has a fixed seed.

Needs python3-pil, fonts-roboto, fonts-noto-core and fonts-dejavu-core (Debian).
"""

import os
import random
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

W, H = 1080, 2400
FONT_DIRS = [
    "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF",
    "/usr/share/fonts/truetype/noto",
    "/usr/share/fonts/truetype/dejavu",
]


def font(name, size):
    for folder in FONT_DIRS:
        path = os.path.join(folder, name)
        if os.path.exists(path):
            return ImageFont.truetype(path, size)
    sys.exit("font %s is missing (install fonts-roboto, fonts-noto-core, fonts-dejavu-core)" % name)


def regular(size):
    return font("Roboto-Regular.ttf", size)


def medium(size):
    return font("Roboto-Medium.ttf", size)


def bold(size):
    return font("Roboto-Bold.ttf", size)


def mono(size):
    return font("DejaVuSansMono.ttf", size)


def serif(size):
    return font("NotoSerif-Regular.ttf", size)


class Page:
    """A canvas that records every text line it draws, in the order drawn."""

    def __init__(self, size, background):
        self.image = Image.new("RGB", size, background)
        self.draw = ImageDraw.Draw(self.image)
        self.lines = []

    def text(self, xy, words, face, fill, anchor="la", record=True):
        self.draw.text(xy, words, font=face, fill=fill, anchor=anchor)
        if record:
            self.lines.append(words)

    def row(self, y, left, right, face, fill_left, fill_right, x0=60, x1=W - 60, right_face=None):
        """One line with a label on the left and a value on the right; read left to right."""
        self.draw.text((x0, y), left, font=face, fill=fill_left)
        self.draw.text((x1, y), right, font=right_face or face, fill=fill_right, anchor="ra")
        self.lines.append(left + " " + right)

    def icon(self, x, y, size, colour, shape):
        """Pictograms with no text: they must not turn into recognised lines."""
        d = self.draw
        if shape == "menu":
            for i in range(3):
                d.rectangle([x, y + i * size // 3, x + size, y + i * size // 3 + 4], fill=colour)
        elif shape == "circle":
            d.ellipse([x, y, x + size, y + size], outline=colour, width=4)
            d.ellipse([x + size // 3, y + size // 3, x + 2 * size // 3, y + 2 * size // 3],
                      fill=colour)
        elif shape == "back":
            d.line([x + size, y + size // 2, x, y + size // 2], fill=colour, width=5)
            d.line([x, y + size // 2, x + size // 2, y], fill=colour, width=5)
            d.line([x, y + size // 2, x + size // 2, y + size], fill=colour, width=5)
        elif shape == "bell":
            d.pieslice([x, y, x + size, y + size * 3 // 2], 180, 360, fill=colour)
            d.rectangle([x, y + size * 3 // 4, x + size, y + size * 3 // 4 + 6], fill=colour)


def status_bar(page, fill):
    page.text((60, 30), "9:41", medium(32), fill)
    page.draw.rectangle([W - 150, 38, W - 80, 62], outline=fill, width=3)
    page.draw.rectangle([W - 146, 42, W - 100, 58], fill=fill)


def gradient(size, top, bottom):
    image = Image.new("RGB", size)
    draw = ImageDraw.Draw(image)
    for y in range(size[1]):
        t = y / (size[1] - 1)
        draw.line([(0, y), (size[0], y)],
                  fill=tuple(int(a + (b - a) * t) for a, b in zip(top, bottom)))
    return image


def bubble_lines(page, x, y, lines, face, fill, bubble, right=False, time=None, time_fill=None):
    pad, gap = 30, 50
    width = max(page.draw.textlength(t, font=face) for t in lines) + 2 * pad
    if time:
        width = max(width, page.draw.textlength(time, font=regular(26)) + 2 * pad)
    height = len(lines) * gap + 2 * pad - 8 + (44 if time else 0)
    left = W - 40 - width if right else x
    page.draw.rounded_rectangle([left, y, left + width, y + height], radius=28, fill=bubble)
    for i, t in enumerate(lines):
        page.text((left + pad, y + pad + i * gap), t, face, fill)
    if time:
        page.text((left + width - pad, y + height - pad - 26), time, regular(26), time_fill,
                  anchor="ra")
    return y + height + 36


def chat_dark():
    page = Page((W, H), (18, 18, 18))
    status_bar(page, (230, 230, 230))
    page.draw.rectangle([0, 100, W, 230], fill=(31, 44, 52))
    page.icon(40, 145, 40, (220, 220, 220), "back")
    page.text((130, 120), "Lena Hoffmann", medium(40), (240, 240, 240))
    page.text((130, 172), "online", regular(28), (150, 170, 175))
    y = 280
    incoming, outgoing = (38, 45, 49), (0, 92, 75)
    light, dim = (233, 237, 239), (160, 175, 180)
    conversation = [
        (False, ["Are you still coming tonight?", "The table is booked for eight."], "18:02"),
        (True, ["Yes, I will be a bit late", "because the train is delayed"], "18:05"),
        (False, ["No problem, we wait for you."], "18:06"),
        (True, ["Should I bring anything?"], "18:07"),
        (False, ["Maybe a bottle of red wine", "and the board game from last week"], "18:09"),
        (True, ["Sure, see you at half past eight"], "18:10"),
        (False, ["Great! Call me when you arrive"], "18:12"),
        (True, ["Will do. Platform 4 right now"], "18:15"),
    ]
    for right, lines, time in conversation:
        y = bubble_lines(page, 40, y, lines, regular(36), light, outgoing if right else incoming,
                         right, time, dim)
    page.draw.rounded_rectangle([30, H - 150, W - 150, H - 50], radius=50, fill=(38, 45, 49))
    page.text((80, H - 122), "Message", regular(36), (130, 140, 145))
    page.draw.ellipse([W - 130, H - 150, W - 30, H - 50], fill=(0, 168, 132))
    return page


def settings_rows(page, y, rows, text, secondary, divider, icons=True):
    for label, value in rows:
        if icons:
            page.icon(60, y + 6, 44, (26, 115, 232), "circle")
            x0 = 140
        else:
            x0 = 60
        page.row(y, label, value, regular(38), text, secondary, x0=x0)
        y += 110
        page.draw.line([x0, y - 30, W, y - 30], fill=divider, width=2)
    return y


def titled_screen(background, icon, title):
    """A light app screen: status bar, a navigation icon and the screen's title."""
    page = Page((W, H), background)
    status_bar(page, (20, 20, 20))
    page.icon(40, 130, 40, (40, 40, 40), icon)
    page.text((120, 120), title, medium(48), (20, 20, 20))
    return page


def dialog_dimmed():
    page = titled_screen((255, 255, 255), "back", "Storage")
    rows = [("Photos and videos", "12.4 GB"), ("Apps", "8.1 GB"), ("Documents", "2.7 GB"),
            ("Audio", "940 MB"), ("Downloads", "3.3 GB"), ("System", "11.2 GB"),
            ("Trash", "1.6 GB"), ("Other files", "620 MB")]
    settings_rows(page, 260, rows[:4], (20, 20, 20), (95, 99, 104), (225, 225, 225))
    # The rows behind the dialog are hidden: drawn, but not part of the true text.
    hidden = Page((W, H), (0, 0, 0))
    hidden.image, hidden.draw = page.image, page.draw
    settings_rows(hidden, 700, rows[4:], (20, 20, 20), (95, 99, 104), (225, 225, 225))
    # The rows that stay visible below the dialog.
    below = [("Free up space", "Review"), ("Backup", "Daily"), ("Cloud storage", "15 GB"),
             ("Smart storage", "Off")]
    dialog_lines = ["Delete 214 files?", "This removes the selected files", "from your phone.",
                    "You cannot undo this action.", "Cancel Delete"]
    page.lines.extend(dialog_lines)
    settings_rows(page, 1640, below, (20, 20, 20), (95, 99, 104), (225, 225, 225))
    # dim everything, then the dialog on top
    shade = Image.new("RGB", (W, H), (0, 0, 0))
    page.image = Image.blend(page.image, shade, 0.55)
    page.draw = ImageDraw.Draw(page.image)
    page.draw.rounded_rectangle([40, 680, W - 40, 1300], radius=36, fill=(250, 250, 252))
    d = page.draw
    d.text((140, 740), dialog_lines[0], font=medium(46), fill=(25, 25, 25))
    d.text((140, 850), dialog_lines[1], font=regular(36), fill=(70, 70, 75))
    d.text((140, 905), dialog_lines[2], font=regular(36), fill=(70, 70, 75))
    d.text((140, 990), dialog_lines[3], font=regular(36), fill=(70, 70, 75))
    d.text((W - 420, 1190), "Cancel", font=medium(38), fill=(26, 115, 232))
    d.text((W - 230, 1190), "Delete", font=medium(38), fill=(217, 48, 37))
    return page


def weather_gradient():
    page = Page((W, H), 0)
    page.image = gradient((W, H), (30, 60, 114), (111, 177, 252))
    page.draw = ImageDraw.Draw(page.image)
    white = (255, 255, 255)
    status_bar(page, white)
    page.text((W // 2, 220), "Amsterdam", medium(60), white, anchor="ma")
    page.text((W // 2, 320), "Light rain, 14 degrees", regular(44), white, anchor="ma")
    page.text((W // 2, 400), "High 17 Low 9", regular(36), (230, 240, 255), anchor="ma")
    page.text((80, 620), "Rain expected until 16:00", regular(36), white)
    page.text((80, 680), "Wind from the west at 22 km/h", regular(36), white)
    y = 860
    page.text((80, y), "10-day forecast", medium(40), white)
    y += 90
    days = [("Today", "Showers 17 9"), ("Tuesday", "Cloudy 16 10"), ("Wednesday", "Sunny 19 11"),
            ("Thursday", "Sunny 21 12"), ("Friday", "Windy 18 11"), ("Saturday", "Rain 15 9"),
            ("Sunday", "Cloudy 16 8"), ("Monday", "Sunny 20 10")]
    for day, rest in days:
        page.row(y, day, rest, regular(40), white, white, x0=80, x1=W - 80)
        y += 110
    page.text((80, y + 40), "Humidity 81 percent", regular(36), white)
    page.text((80, y + 100), "Sunset 20:47", regular(36), white)
    return page


def banners():
    page = titled_screen((246, 246, 248), "menu", "Account")
    y = 250
    styles = [
        ((217, 48, 37), (255, 255, 255), ["Payment failed", "Update your card to keep Premium"]),
        ((251, 188, 4), (32, 33, 36), ["Your trial ends in 3 days", "Choose a plan to continue"]),
        ((30, 142, 62), (255, 255, 255), ["Backup complete", "2,318 photos saved to the cloud"]),
        ((26, 115, 232), (255, 255, 255), ["New sign-in on Pixel 8", "Was this you? Check now"]),
        ((103, 58, 183), (255, 255, 255), ["Invite friends", "Both of you get one month free"]),
        ((255, 112, 67), (255, 255, 255), ["Storage almost full", "96 percent of 15 GB used"]),
    ]
    for background, fill, (title, body) in styles:
        page.draw.rounded_rectangle([40, y, W - 40, y + 200], radius=24, fill=background)
        page.icon(80, y + 40, 48, fill, "bell")
        page.text((170, y + 40), title, medium(40), fill)
        page.text((170, y + 110), body, regular(34), fill)
        y += 240
    page.text((60, y + 30), "Member since March 2019", regular(36), (60, 64, 67))
    page.text((60, y + 90), "Plan Premium Family", regular(36), (60, 64, 67))
    return page


def german_mail():
    page = Page((W, H), (255, 255, 255))
    status_bar(page, (20, 20, 20))
    page.icon(40, 130, 40, (60, 60, 60), "back")
    page.text((60, 230), "Angebot für die Küche", medium(48), (20, 20, 20))
    page.text((60, 330), "Müller & Söhne GmbH", medium(36), (20, 20, 20))
    page.text((60, 380), "an mich, 14. März", regular(30), (95, 99, 104))
    body = ["Sehr geehrte Frau Schäfer,", "",
            "vielen Dank für Ihre Anfrage vom", "Donnerstag. Gerne übersenden wir",
            "Ihnen unser Angebot für die neue", "Küche in der Goethestraße 12.",
            "", "Die Lieferung erfolgt voraussichtlich", "in der zweiten Aprilwoche. Über",
            "Änderungswünsche freuen wir uns", "jederzeit, auch telefonisch.", "",
            "Mit freundlichen Grüßen", "Jürgen Müller", "Müller & Söhne GmbH",
            "Hauptstraße 5, 80331 München"]
    y = 500
    for line in body:
        if line:
            page.text((60, y), line, regular(38), (32, 33, 36))
        y += 62
    return page


def french_chat():
    page = Page((W, H), (236, 229, 221))
    status_bar(page, (20, 20, 20))
    page.draw.rectangle([0, 100, W, 230], fill=(0, 128, 105))
    page.icon(40, 145, 40, (255, 255, 255), "back")
    page.text((130, 130), "Amélie Dubois", medium(40), (255, 255, 255))
    y = 290
    conversation = [
        (False, ["Salut ! Tu as réservé l'hôtel", "pour le séjour à Genève ?"], "09:12"),
        (True, ["Oui, c'est fait. Arrivée mercredi", "et départ le samedi matin."], "09:15"),
        (False, ["Génial ! On dîne au café près", "du lac le premier soir ?"], "09:16"),
        (True, ["Très bonne idée. Je préfère", "le menu végétarien."], "09:20"),
        (False, ["¿Y tu hermana también viene?", "Ella habló de un viaje en junio."], "09:24"),
        (True, ["Sí, llegará el jueves por la", "mañana con su compañero."], "09:31"),
    ]
    for right, lines, time in conversation:
        y = bubble_lines(page, 40, y, lines, regular(36), (17, 27, 33),
                         (217, 253, 211) if right else (255, 255, 255), right, time,
                         (102, 119, 129))
    return page


def code_editor():
    page = Page((W, H), (30, 30, 30))
    status_bar(page, (220, 220, 220))
    page.draw.rectangle([0, 100, W, 200], fill=(37, 37, 38))
    page.text((40, 128), "parser.py", regular(34), (204, 204, 204))
    code = [
        [("def ", (86, 156, 214)), ("parse_header", (220, 220, 170)), ("(line):", (212, 212, 212))],
        [("    name, _, value = line.partition(", (212, 212, 212)), ("':'", (206, 145, 120)),
         (")", (212, 212, 212))],
        [("    if not ", (197, 134, 192)), ("value:", (212, 212, 212))],
        [("        raise ", (197, 134, 192)), ("ValueError", (78, 201, 176)),
         ("(line)", (212, 212, 212))],
        [("    return ", (197, 134, 192)), ("name.strip(), value.strip()", (212, 212, 212))],
        [],
        [("def ", (86, 156, 214)), ("read_all", (220, 220, 170)), ("(path, limit=", (212, 212, 212)),
         ("64", (181, 206, 168)), ("):", (212, 212, 212))],
        [("    headers = {}", (212, 212, 212))],
        [("    with ", (197, 134, 192)), ("open", (220, 220, 170)), ("(path) as f:", (212, 212, 212))],
        [("        for ", (197, 134, 192)), ("count, line ", (212, 212, 212)), ("in ", (197, 134, 192)),
         ("enumerate", (220, 220, 170)), ("(f):", (212, 212, 212))],
        [("            if ", (197, 134, 192)), ("count >= limit:", (212, 212, 212))],
        [("                break", (197, 134, 192))],
        [("            key, value = parse_header(line)", (212, 212, 212))],
        [("            headers[key] = value", (212, 212, 212))],
        [("    return ", (197, 134, 192)), ("headers", (212, 212, 212))],
    ]
    face = mono(30)
    y = 260
    for number, parts in enumerate(code, start=1):
        page.draw.text((20, y), "%2d" % number, font=face, fill=(110, 118, 129))
        x = 100
        for words, fill in parts:
            page.draw.text((x, y), words, font=face, fill=fill)
            x += page.draw.textlength(words, font=face)
        text = "".join(words for words, _ in parts)
        page.lines.append(("%d " % number) + text.strip() if text else "%d" % number)
        y += 54
    return page


def settings_list():
    page = Page((W, H), (255, 255, 255))
    status_bar(page, (20, 20, 20))
    page.text((60, 150), "Settings", medium(56), (20, 20, 20))
    page.draw.rounded_rectangle([40, 260, W - 40, 360], radius=50, fill=(235, 238, 243))
    page.icon(80, 290, 40, (90, 90, 90), "circle")
    page.text((150, 290), "Search settings", regular(36), (95, 99, 104))
    rows = [("Network and internet", "Wi-Fi"), ("Connected devices", "Bluetooth"),
            ("Apps", "42 installed"), ("Notifications", "On"), ("Battery", "78 percent"),
            ("Display", "Dark theme"), ("Sound and vibration", "Ring"), ("Storage", "61% used"),
            ("Privacy", "3 apps"), ("Location", "Off"), ("Security", "Screen lock"),
            ("Accounts", "Google"), ("System", "Android 14"), ("About phone", "Pixel 8")]
    settings_rows(page, 430, rows, (32, 33, 36), (95, 99, 104), (232, 234, 237))
    return page


def article():
    page = Page((W, H), (255, 255, 255))
    status_bar(page, (20, 20, 20))
    page.text((60, 180), "City opens new library", bold(56), (20, 20, 20))
    page.text((60, 270), "By Sarah Kim, 6 min read", regular(30), (95, 99, 104))
    body = ["The new central library opened its doors", "on Saturday morning after four years of",
            "construction. More than three thousand", "visitors came on the first day, many of",
            "them families with young children.", "The building holds two hundred thousand",
            "books, a music studio and a roof garden", "that is open until ten in the evening.",
            "Membership is free for everyone who", "lives or works in the city."]
    y = 380
    for line in body:
        page.text((60, y), line, regular(38), (32, 33, 36))
        y += 64
    return page


def photograph(page_image, angle, seed, shade=0.25, blur=0.8, table=(70, 60, 50)):
    """Lighting falling off across the sheet, a turn by `angle` degrees onto a table, a soft
    focus, sensor noise; saved as JPEG by the caller."""
    rnd = random.Random(seed)
    w, h = page_image.size
    light = gradient((w, h), (255, 255, 255), tuple(int(255 * (1 - shade)) for _ in range(3)))
    light = light.rotate(35, fillcolor=(int(255 * (1 - shade)),) * 3)
    lit = ImageChops.multiply(page_image, light)
    margin = 80
    canvas = Image.new("RGB", (w + 2 * margin, h + 2 * margin), table)
    canvas.paste(lit, (margin, margin))
    turned = canvas.rotate(angle, resample=Image.BICUBIC, fillcolor=table)
    turned = turned.filter(ImageFilter.GaussianBlur(blur))
    noise = Image.frombytes("L", turned.size, rnd.randbytes(turned.size[0] * turned.size[1]))
    noise = noise.point(lambda v: v * 20 // 255).convert("RGB")
    return ImageChops.add(turned, noise, 1.0, -10)


def receipt():
    page = Page((900, 1500), (250, 248, 240))
    ink = (40, 40, 45)
    face, big = mono(32), mono(44)
    page.text((450, 60), "CORNER MARKET", big, ink, anchor="ma")
    page.text((450, 130), "12 Harbour Street", face, ink, anchor="ma")
    page.text((450, 180), "Tel 020 7946 0321", face, ink, anchor="ma")
    items = [("Whole milk 1L", "1.29"), ("Sourdough bread", "3.45"), ("Free range eggs", "2.99"),
             ("Bananas 1.2 kg", "1.56"), ("Cheddar 400g", "4.10"), ("Olive oil", "6.75"),
             ("Coffee beans", "8.90"), ("Tomatoes", "2.20")]
    y = 280
    for name, price in items:
        page.row(y, name, price, face, ink, ink, x0=60, x1=840)
        y += 58
    page.draw.line([60, y + 10, 840, y + 10], fill=ink, width=2)
    y += 40
    page.row(y, "TOTAL", "31.24", big, ink, ink, x0=60, x1=840)
    y += 80
    page.row(y, "Card", "31.24", face, ink, ink, x0=60, x1=840)
    y += 58
    page.row(y, "Change", "0.00", face, ink, ink, x0=60, x1=840)
    y += 100
    page.text((450, y), "Thank you for shopping", face, ink, anchor="ma")
    page.text((450, y + 52), "2024-03-14 17:42", face, ink, anchor="ma")
    photo = photograph(page.image, 1.5, 7, shade=0.3)
    return page.lines, photo


def document(angle):
    page = Page((1400, 1900), (255, 255, 255))
    ink = (25, 25, 30)
    page.text((110, 120), "Minutes of the residents meeting", font("NotoSerif-Bold.ttf", 52), ink)
    page.text((110, 210), "Held on 3 October in the community hall", serif(36), ink)
    body = ["Present were twenty two residents and two members",
            "of the building management. The chair opened the",
            "meeting at seven and thanked everyone for coming.",
            "The first item was the repair of the roof above",
            "stairwell B. The quote from the contractor comes to",
            "eighteen thousand euros, which the reserve fund",
            "covers in full. The work starts in November.",
            "The second item was the bicycle storage. Several",
            "residents asked for more space and for a lock that",
            "works with the same key as the front door. The",
            "management will ask for prices before the next",
            "meeting. The chair closed the meeting at nine."]
    y = 330
    for line in body:
        page.text((110, y), line, serif(38), ink)
        y += 68
    photo = photograph(page.image, angle, 11 + int(angle * 10), shade=0.35)
    return page.lines, photo


# ---- round 2: layouts, sizes, pictograms, frames, poor photos, small text ----


def paragraph(page, x, y, lines, face, fill, pitch):
    for line in lines:
        page.text((x, y), line, face, fill)
        y += pitch
    return y


def news_sidebar():
    """An article beside a sidebar whose lines fall between the article's: a reader takes the
    article whole, then the sidebar."""
    page = Page((W, H), (255, 255, 255))
    status_bar(page, (20, 20, 20))
    page.text((40, 150), "Harbour district plans approved", bold(50), (20, 20, 20))
    ink, grey = (32, 33, 36), (95, 99, 104)
    body = ["The city council approved the plans", "for the old harbour district on",
            "Tuesday evening after a long debate.", "Work on the first two blocks of",
            "housing starts next spring and the", "new tram line follows a year later.",
            "", "Residents had asked for more green", "space and a school, and both were",
            "added to the final version of the", "plan. The mayor called the vote a",
            "good day for the whole city."]
    y = 260
    for line in body:
        if line:
            page.text((40, y), line, regular(30), ink)
        y += 50
    page.draw.line([700, 250, 700, 1000], fill=(220, 220, 220), width=2)
    page.text((730, 262), "Most read", bold(30), (20, 20, 20))
    side = [["Bridge closed for", "repairs in May"], ["Night trains return", "to the north"],
            ["Market hall opens", "on Sundays"], ["New bike lanes on", "the ring road"]]
    y = 330
    for item in side:
        y = paragraph(page, 730, y, item, regular(26), grey, 37) + 48
    return page


def quick_tiles():
    """Quick-settings tiles, each with a name over its state, two by four."""
    page = Page((W, H), (32, 33, 36))
    status_bar(page, (230, 230, 230))
    page.text((60, 150), "Quick settings", medium(44), (235, 235, 235))
    tiles = [("Internet", "HomeNet 5G"), ("Bluetooth", "2 devices"), ("Flashlight", "Off"),
             ("Do not disturb", "Until 7:00"), ("Auto-rotate", "On"), ("Battery Saver", "Off"),
             ("Night Light", "At sunset"), ("Hotspot", "Not sharing")]
    for i, (name, state) in enumerate(tiles):
        col, row = i % 2, i // 2
        x, y = 40 + col * 510, 280 + row * 210
        on = state not in ("Off", "Not sharing")
        page.draw.rounded_rectangle([x, y, x + 490, y + 180], radius=40,
                                    fill=(168, 199, 250) if on else (60, 64, 67))
        fill = (20, 30, 50) if on else (232, 234, 237)
        page.text((x + 110, y + 42), name, medium(36), fill)
        page.text((x + 110, y + 96), state, regular(30), fill)
        page.icon(x + 36, y + 66, 44, fill, "circle")
    y = 280 + 4 * 210 + 60
    rows = [("Brightness", "Adaptive"), ("Media output", "Phone speaker")]
    settings_rows(page, y, rows, (232, 234, 237), (170, 175, 180), (60, 64, 67), icons=False)
    return page


def large_text():
    """A lock screen's 220 px clock, a weather page's 160 px temperature and a boarding pass's
    bold airport codes."""
    page = Page((W, H), (20, 28, 48))
    white, soft = (255, 255, 255), (200, 210, 230)
    page.text((60, 30), "9:41", medium(32), white)
    page.text((W // 2, 160), "10:24", font("Roboto-Light.ttf", 220) if os.path.exists(
        "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Light.ttf") else regular(220),
        white, anchor="ma")
    page.text((W // 2, 460), "Thursday, 14 March", regular(44), soft, anchor="ma")
    page.text((80, 640), "12°", medium(160), white)
    page.text((440, 660), "Light rain", regular(48), white)
    page.text((440, 730), "Feels like 9°", regular(36), soft)
    page.draw.rounded_rectangle([40, 1000, W - 40, 1900], radius=40, fill=(250, 250, 250))
    ink, grey = (20, 20, 20), (95, 99, 104)
    page.text((100, 1060), "Boarding pass", medium(40), ink)
    page.row(1150, "Amsterdam", "London", regular(34), grey, grey, x0=100, x1=W - 100)
    page.draw.text((100, 1210), "AMS", font=bold(120), fill=ink)
    page.draw.text((W - 100, 1210), "LHR", font=bold(120), fill=ink, anchor="ra")
    page.lines.append("AMS LHR")
    page.draw.line([460, 1290, 620, 1290], fill=grey, width=6)
    page.draw.polygon([(620, 1270), (650, 1290), (620, 1310)], fill=grey)
    page.row(1420, "Flight", "Gate", regular(32), grey, grey, x0=100, x1=W - 100)
    page.row(1470, "KL 1007", "D7", bold(64), ink, ink, x0=100, x1=W - 100)
    page.row(1620, "Boarding", "Seat", regular(32), grey, grey, x0=100, x1=W - 100)
    page.row(1670, "10:55", "14A", bold(64), ink, ink, x0=100, x1=W - 100)
    return page


def signal(page, x, y, colour):
    for i in range(4):
        h = 8 + i * 7
        page.draw.rectangle([x + i * 10, y + 30 - h, x + i * 10 + 6, y + 30], fill=colour)


def battery(page, x, y, colour, level):
    page.draw.rounded_rectangle([x, y, x + 44, y + 24], radius=5, outline=colour, width=3)
    page.draw.rectangle([x + 44, y + 7, x + 48, y + 17], fill=colour)
    page.draw.rectangle([x + 5, y + 5, x + 5 + int(34 * level), y + 19], fill=colour)


def emoji(page, x, y, size):
    d = page.draw
    d.ellipse([x, y, x + size, y + size], fill=(255, 200, 40), outline=(200, 140, 0), width=2)
    d.ellipse([x + size * 0.28, y + size * 0.3, x + size * 0.4, y + size * 0.45], fill=(60, 40, 0))
    d.ellipse([x + size * 0.6, y + size * 0.3, x + size * 0.72, y + size * 0.45], fill=(60, 40, 0))
    d.arc([x + size * 0.25, y + size * 0.35, x + size * 0.75, y + size * 0.8], 20, 160,
          fill=(60, 40, 0), width=3)


def star(page, x, y, size, fill, outline):
    import math
    points = []
    for i in range(10):
        r = size / 2 if i % 2 == 0 else size / 5
        a = math.pi / 2 + i * math.pi / 5
        points.append((x + size / 2 + r * math.cos(a), y + size / 2 - r * math.sin(a)))
    page.draw.polygon(points, fill=fill, outline=outline)


def pictograms():
    """Status bar icons, checkboxes, rating stars, carousel dots, a range bar and emoji in
    chat lines: none of them is text, and none may change the text beside it."""
    page = Page((W, H), (255, 255, 255))
    ink, grey = (32, 33, 36), (95, 99, 104)
    page.draw.text((60, 30), "9:41", font=medium(32), fill=ink)
    signal(page, W - 310, 32, ink)
    page.draw.pieslice([W - 250, 30, W - 200, 80], 225, 315, fill=ink)
    battery(page, W - 180, 36, ink, 0.87)
    page.draw.text((W - 60, 30), "87%", font=medium(32), fill=ink, anchor="ra")
    page.lines.append("9:41 87%")
    page.text((60, 150), "Shopping list", medium(48), (20, 20, 20))
    items = [("Oat milk", True), ("Two lemons", False), ("Rice noodles", True),
             ("Dish soap", False)]
    y = 270
    for name, done in items:
        page.draw.rounded_rectangle([60, y + 4, 100, y + 44], radius=6, outline=ink, width=4,
                                    fill=(26, 115, 232) if done else None)
        if done:
            page.draw.line([68, y + 24, 78, y + 35, 94, y + 13], fill=(255, 255, 255), width=5)
        page.text((130, y), name, regular(38), ink)
        y += 80
    y += 40
    page.text((60, y), "Riverside Bistro", medium(42), ink)
    y += 70
    page.draw.text((60, y), "4.6", font=regular(36), fill=ink)
    for i in range(5):
        star(page, 130 + i * 48, y + 2, 40, (251, 188, 4) if i < 4 else None, (251, 188, 4))
    page.draw.text((390, y), "(1,284 reviews)", font=regular(36), fill=grey)
    page.lines.append("4.6 (1,284 reviews)")
    y += 80
    page.draw.rounded_rectangle([60, y, W - 60, y + 320], radius=24, fill=(120, 150, 170))
    for i in range(5):
        cx = W // 2 - 80 + i * 40
        page.draw.ellipse([cx - 9, y + 360 - 9, cx + 9, y + 360 + 9],
                          fill=(26, 115, 232) if i == 1 else (200, 200, 200))
    y += 420
    page.text((60, y), "Price range", medium(38), ink)
    y += 70
    page.draw.rounded_rectangle([60, y + 12, W - 60, y + 24], radius=6, fill=(210, 215, 220))
    page.draw.rounded_rectangle([300, y + 12, 760, y + 24], radius=6, fill=(26, 115, 232))
    for cx in (300, 760):
        page.draw.ellipse([cx - 22, y - 4, cx + 22, y + 40], fill=(26, 115, 232))
    y += 80
    page.row(y, "12 EUR", "48 EUR", regular(34), grey, grey)
    y += 110
    chat = [("See you at the bistro at eight", True), ("Great, I will book a table", False),
            ("Bring the photos from Lisbon", True)]
    for words, with_emoji in chat:
        page.draw.rounded_rectangle([40, y, W - 160, y + 90], radius=30, fill=(235, 238, 243))
        page.text((80, y + 24), words, regular(36), ink)
        if with_emoji:
            end = 80 + page.draw.textlength(words, font=regular(36))
            emoji(page, end + 16, y + 22, 44)
        y += 120
    return page



def scaled_battery(page, x, y, height, colour, level):
    """A battery glyph `height` px high whose right end is at x: drawn against the text after it."""
    width = height * 2
    left = x - width
    line = max(2, height // 8)
    page.draw.rounded_rectangle([left, y, left + width - height // 6, y + height],
                                radius=height // 5, outline=colour, width=line)
    page.draw.rectangle([left + width - height // 6, y + height // 3, x, y + 2 * height // 3],
                        fill=colour)
    inner = line + 2
    page.draw.rectangle([left + inner, y + inner,
                         left + inner + int((width - height // 6 - 2 * inner) * level),
                         y + height - inner], fill=colour)


def touching_status_bar(page, width, size, ink, clock="9:41", percent="87%"):
    """A status bar whose battery glyph stands right against its percentage (no gap), with the
    signal and Wi-Fi glyphs against the battery: only the clock and the percentage are text."""
    face = medium(size)
    page.draw.text((size * 2, size), clock, font=face, fill=ink)
    right = width - size * 2
    text_width = page.draw.textlength(percent, font=face)
    page.draw.text((right, size), percent, font=face, fill=ink, anchor="ra")
    glyph = int(size * 0.75)
    top = size + (size - glyph) // 2 + size // 8
    battery_end = int(right - text_width)
    scaled_battery(page, battery_end, top, glyph, ink, 0.87)
    wifi = battery_end - 2 * glyph - glyph * 3 // 2
    page.draw.pieslice([wifi, top - glyph // 3, wifi + glyph * 3 // 2, top + glyph * 4 // 3],
                       225, 315, fill=ink)
    for i in range(4):
        h = glyph * (i + 1) // 4
        x = wifi - glyph * 3 // 2 + i * glyph // 3
        page.draw.rectangle([x, top + glyph - h, x + glyph // 5, top + glyph], fill=ink)
    page.lines.append(clock + " " + percent)


def pin(page, x, y, size, colour):
    """A location pin whose right edge is at x."""
    page.draw.ellipse([x - size, y, x, y + size], fill=colour)
    page.draw.polygon([(x - size, y + size // 2), (x, y + size // 2), (x - size // 2, y + size * 3 // 2)],
                      fill=colour)
    page.draw.ellipse([x - size * 2 // 3, y + size // 3, x - size // 3, y + size * 2 // 3],
                      fill=(255, 255, 255))


def icons_touching():
    """Icons drawn right against their text: a battery against "87%", a pin against a place, a
    bell against a count, emoji against the last word of a chat line."""
    page = Page((W, H), (255, 255, 255))
    ink, grey = (32, 33, 36), (95, 99, 104)
    touching_status_bar(page, W, 32, ink)
    page.text((60, 150), "Trip to Lisbon", medium(48), (20, 20, 20))
    y = 270
    for place, when in [("Hotel Avenida", "Check in 15:00"), ("Belem Tower", "Opens 10:00"),
                        ("Time Out Market", "Lunch at 13:30"), ("Alfama walk", "Meet at 17:00")]:
        face = regular(38)
        pin(page, 100, y + 4, 34, (217, 48, 37))
        page.text((100, y), place, face, ink)
        page.text((100, y + 56), when, regular(30), grey)
        y += 140
    y += 20
    page.draw.pieslice([60, y, 100, y + 60], 180, 360, fill=ink)
    page.draw.rectangle([60, y + 30, 100, y + 36], fill=ink)
    page.text((100, y), "3 new alerts", regular(38), ink)
    y += 110
    chat = ["See you at the hotel at eight", "The tram leaves from stop 28",
            "Bring sunscreen and a hat"]
    for words in chat:
        page.draw.rounded_rectangle([40, y, W - 160, y + 90], radius=30, fill=(235, 238, 243))
        page.text((80, y + 24), words, regular(36), ink)
        end = 80 + page.draw.textlength(words, font=regular(36))
        emoji(page, end + 1, y + 20, 44)
        y += 120
    return page


def tall_screen(jpeg):
    """A 1440 x 3200 phone screen: an inbox (or a settings page) in type scaled for its density."""
    width, height = 1440, 3200
    page = Page((width, height), (255, 255, 255))
    ink, grey = (32, 33, 36), (95, 99, 104)
    touching_status_bar(page, width, 42, ink, clock="14:07", percent="62%")
    if not jpeg:
        page.text((80, 200), "Inbox", medium(64), (20, 20, 20))
        mails = [("Sophie Martin", "Photos from the weekend", "Here are the ones from the lake"),
                 ("Rail Service", "Your ticket for Friday", "Coach 12, seat 45, platform 7"),
                 ("Dr. Peters", "Appointment reminder", "Tuesday at half past nine"),
                 ("Book Club", "Next meeting moved", "We meet on the third floor now"),
                 ("Bank", "Statement available", "Your March statement is ready"),
                 ("Tom Weber", "Re: Moving boxes", "I can bring the van on Sunday")]
        y = 360
        for sender, subject, preview in mails:
            page.draw.ellipse([80, y, 180, y + 100], fill=(200, 210, 225))
            page.text((220, y - 4), sender, medium(46), ink)
            page.text((220, y + 62), subject, regular(42), ink)
            page.text((220, y + 124), preview, regular(40), grey)
            y += 250
    else:
        page.text((80, 200), "Display", medium(64), (20, 20, 20))
        rows = [("Brightness", "Adaptive"), ("Dark theme", "On at sunset"),
                ("Font size", "Default"), ("Screen timeout", "30 seconds"),
                ("Night light", "Off"), ("Refresh rate", "120 Hz"),
                ("Colours", "Natural"), ("Screen saver", "Clock")]
        y = 360
        for label, value in rows:
            page.row(y, label, value, regular(50), ink, grey, x0=80, x1=width - 80)
            y += 150
            page.draw.line([80, y - 40, width, y - 40], fill=(225, 225, 225), width=3)
    return page


def timestamps_phone(size):
    """A 720 x 1600 screen of messages whose times are `size` px high: each word space counts."""
    page = Page((720, 1600), (255, 255, 255))
    ink, grey = (32, 33, 36), (101, 103, 107)
    touching_status_bar(page, 720, 22, ink, clock="8:15", percent="54%")
    page.text((40, 90), "Activity", medium(34), ink)
    feed = [("Anna replied to you", "2 min ago"), ("Ben started following you", "5 min ago"),
            ("Your post has 12 likes", "1 h ago"), ("Chris mentioned you", "3 h ago"),
            ("New sign-in on a tablet", "6 h ago"), ("Dana shared a link", "8 h ago"),
            ("Backup finished", "10 min ago"), ("Eva sent a photo", "4 h ago")]
    y = 180
    for words, when in feed:
        page.draw.ellipse([40, y, 100, y + 60], fill=(200, 210, 225))
        page.text((120, y), words, regular(26), ink)
        page.text((120, y + 38), when, regular(size), grey)
        y += 120
    return page


def outlined():
    """An outlined pill over a photo and outlined buttons under a mail: text inside a frame."""
    page = Page((W, H), (255, 255, 255))
    status_bar(page, (20, 20, 20))
    rnd = random.Random(5)
    photo = gradient((W, 900), (70, 90, 60), (150, 130, 100))
    pd = ImageDraw.Draw(photo)
    for _ in range(60):
        x, y, r = rnd.randrange(W), rnd.randrange(900), rnd.randrange(20, 90)
        c = tuple(rnd.randrange(60, 170) for _ in range(3))
        pd.ellipse([x - r, y - r, x + r, y + r], fill=c)
    photo = photo.filter(ImageFilter.GaussianBlur(12))
    page.image.paste(photo, (0, 100))
    white = (255, 255, 255)
    page.draw.rounded_rectangle([60, 840, 520, 940], radius=50, outline=white, width=4)
    page.text((110, 864), "Send message", medium(40), white)
    page.draw.rounded_rectangle([560, 840, 1020, 940], radius=50, outline=white, width=4)
    page.text((640, 864), "Call back", medium(40), white)
    ink = (32, 33, 36)
    page.text((60, 1060), "Re: Termin am Freitag", medium(44), ink)
    page.text((60, 1140), "Danke, der Termin passt mir gut.", regular(36), ink)
    page.text((60, 1196), "Bis Freitag, Anna", regular(36), ink)
    blue = (26, 115, 232)
    page.draw.rounded_rectangle([60, 1320, 500, 1420], radius=20, outline=(120, 120, 125), width=3)
    page.text((130, 1346), "Antworten", medium(40), blue)
    page.draw.rounded_rectangle([540, 1320, 1020, 1420], radius=20, outline=(120, 120, 125),
                                width=3)
    page.text((590, 1346), "Weiterleiten", medium(40), blue)
    page.lines[-2:] = ["Antworten Weiterleiten"]
    page.draw.rectangle([60, 1520, 1020, 1640], outline=ink, width=3)
    page.text((100, 1556), "Your code: 4829 1130", mono(40), ink)
    return page


def desktop_site():
    """A desktop web page in a phone's browser: text 11 to 13.5 px high."""
    page = Page((W, H), (255, 255, 255))
    status_bar(page, (20, 20, 20))
    ink = (30, 30, 30)
    sentences = ["The committee meets every second Tuesday of the month in room 4.",
                 "Agendas are published a week before each meeting on this page.",
                 "Members of the public may speak for three minutes on any item.",
                 "Please register by email before noon on the day of the meeting.",
                 "Minutes of earlier meetings are kept in the archive below."]
    y = 160
    for size in (15, 16, 17, 18):
        page.text((40, y), "Section at %d px" % size, bold(size + 4), ink)
        y += size + 18
        for s in sentences:
            page.text((40, y), s, regular(size), ink)
            y += size + 9
        y += 30
    return page


def small_phone():
    """A 720 x 1600 screenshot, JPEG at quality 75: feed items with their times."""
    page = Page((720, 1600), (255, 255, 255))
    ink, grey = (32, 33, 36), (101, 103, 107)
    page.text((40, 20), "9:41", medium(22), ink)
    page.text((40, 90), "Notifications", medium(34), ink)
    feed = [("Mia liked your photo", "1 h ago"), ("Tom commented: nice view", "2 h ago"),
            ("New login from Firefox", "5 h ago"), ("Jana shared a post", "Yesterday"),
            ("Your order has shipped", "2 d ago"), ("Weekly summary is ready", "3 d ago")]
    y = 180
    for words, when in feed:
        page.draw.ellipse([40, y, 100, y + 60], fill=(200, 210, 225))
        page.text((120, y), words, regular(26), ink)
        page.text((120, y + 36), when, regular(22), grey)
        y += 110
    return page


def photo_12mp(page_image, quad, seed, light=1.0, contrast=1.0, table=(60, 55, 50), moire=False):
    """A page or screen photographed at 4000 x 3000: the page fills the quadrilateral `quad`
    (corners clockwise from top left), in `light` of full brightness with `contrast` of full
    contrast, then denoised and sharpened as a phone camera does."""
    rnd = random.Random(seed)
    w, h = 4000, 3000
    src = page_image.convert("RGB")
    if contrast != 1.0 or light != 1.0:
        src = src.point(lambda v: int((128 + (v - 128) * contrast) * light))
    sw, sh = src.size

    def coefficients(dst, size):
        # The eight coefficients that map the photo's points back onto the page.
        rows = []
        for (x, y), (u, v) in zip(dst, [(0, 0), (size[0], 0), size, (0, size[1])]):
            rows.append([x, y, 1, 0, 0, 0, -u * x, -u * y, u])
            rows.append([0, 0, 0, x, y, 1, -v * x, -v * y, v])
        for c in range(8):
            pivot = max(range(c, 8), key=lambda r: abs(rows[r][c]))
            rows[c], rows[pivot] = rows[pivot], rows[c]
            for r in range(8):
                if r != c:
                    f = rows[r][c] / rows[c][c]
                    rows[r] = [a - f * b for a, b in zip(rows[r], rows[c])]
        return [rows[i][8] / rows[i][i] for i in range(8)]

    mask = Image.new("L", src.size, 255)
    warped = src.transform((w, h), Image.PERSPECTIVE, coefficients(quad, (sw, sh)),
                           Image.BICUBIC)
    inside = mask.transform((w, h), Image.PERSPECTIVE, coefficients(quad, (sw, sh)),
                            Image.BILINEAR)
    shade = tuple(int(c * light) for c in table)
    photo = Image.composite(warped, Image.new("RGB", (w, h), shade), inside)
    falloff = gradient((w, h), (255, 255, 255), (190, 190, 190)).rotate(20)
    photo = ImageChops.multiply(photo, falloff)
    if moire:
        lines = Image.new("L", (w, h), 0)
        ld = ImageDraw.Draw(lines)
        for x in range(0, w, 7):
            ld.line([(x, 0), (x + h // 9, h)], fill=28, width=2)
        photo = ImageChops.subtract(photo, lines.convert("RGB"))
    photo = photo.filter(ImageFilter.GaussianBlur(1.6))
    noise = Image.frombytes("L", (w, h), rnd.randbytes(w * h))
    noise = noise.point(lambda v: v * 24 // 255).convert("RGB")
    photo = ImageChops.add(photo, noise, 1.0, -12)
    photo = photo.filter(ImageFilter.MedianFilter(3))
    return photo.filter(ImageFilter.UnsharpMask(radius=3, percent=160, threshold=2))


def printed_letter():
    page = Page((2100, 2970), (250, 249, 245))
    ink = (30, 30, 35)
    page.text((200, 240), "Notice of water works", font("NotoSerif-Bold.ttf", 80), ink)
    body = ["On Monday the water supply in Elm Street",
            "will be interrupted from eight in the morning",
            "until about two in the afternoon while the",
            "old pipes under the pavement are replaced.",
            "Please fill a few bottles the evening before",
            "and keep the taps closed during the work.",
            "We apologise for the inconvenience and thank",
            "you for your patience. Questions are answered",
            "by the service desk on 0800 123 4567."]
    paragraph(page, 200, 440, body, serif(62), ink, 112)
    return page


def monitor_screen():
    page = Page((1920, 1080), (250, 250, 250))
    ink = (25, 25, 25)
    page.draw.rectangle([0, 0, 1920, 90], fill=(40, 44, 52))
    page.text((40, 22), "Quarterly report draft", medium(42), (230, 230, 230))
    body = ["Sales grew by eight percent in the third quarter,",
            "driven by the new online shop and strong demand",
            "for the spring collection. Costs stayed flat.",
            "Next steps: hire two support staff and open",
            "the warehouse in Utrecht before December."]
    paragraph(page, 120, 200, body, regular(58), ink, 100)
    return page


def localised_note():
    """A German note read by a user whose LANG is English but whose LANGUAGE puts German
    first."""
    page = titled_screen((255, 255, 255), "back", "Notizen")
    lines = ["Einkauf für Samstag:", "Äpfel, Brötchen und Käse", "Grüße an Jürgen ausrichten",
             "Übermorgen Müll rausbringen", "Schlüssel liegt unter der Fußmatte"]
    paragraph(page, 60, 260, lines, regular(40), (32, 33, 36), 70)
    return page


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    random.seed(20240314)
    screens = [
        ("chat-dark", "chat-dark", "en", chat_dark),
        ("dialog-dimmed", "dialog-dimmed", "en", dialog_dimmed),
        ("gradient", "gradient", "en", weather_gradient),
        ("banners", "banners", "en", banners),
        ("german-mail", "accented", "de", german_mail),
        ("french-chat", "accented", "fr", french_chat),
        ("code", "code", "en", code_editor),
        ("settings", "settings", "en", settings_list),
        ("article", "plain", "en", article),
    ]
    index = []
    for name, kind, locale, make in screens:
        page = make()
        page.image.save(os.path.join(out, name + ".png"))
        write_truth(out, name, page.lines)
        index.append((name + ".png", kind, locale))
    lines, photo = receipt()
    photo.save(os.path.join(out, "receipt.jpg"), quality=85)
    write_truth(out, "receipt", lines)
    index.append(("receipt.jpg", "receipt-photo", "en"))
    for angle in (3.0, -3.0):
        lines, photo = document(angle)
        name = "document-%+.0f" % angle
        photo.save(os.path.join(out, name + ".jpg"), quality=85)
        write_truth(out, name, lines)
        index.append((name + ".jpg", "document-photo", "en"))
    round2 = [
        ("news-sidebar", "columns", "en", news_sidebar, "png"),
        ("quick-tiles", "columns", "en", quick_tiles, "jpg"),
        ("large-text", "large-text", "en", large_text, "png"),
        ("pictograms", "pictograms", "en", pictograms, "png"),
        ("outlined", "outlined", "en", outlined, "jpg"),
        ("desktop-site", "small-text", "en", desktop_site, "png"),
        ("small-phone", "small-text", "en", small_phone, "jpg"),
        ("notes-de", "languages", "en:de:en", localised_note, "png"),
        ("icons-touching", "icons-touching", "en", icons_touching, "png"),
        ("tall-inbox", "tall-1440", "en", lambda: tall_screen(False), "png"),
        ("tall-display", "tall-1440", "en", lambda: tall_screen(True), "jpg"),
        ("times-22", "times-720", "en", lambda: timestamps_phone(22), "jpg"),
        ("times-24", "times-720", "en", lambda: timestamps_phone(24), "png"),
    ]
    for name, kind, locale, make, extension in round2:
        page = make()
        target = os.path.join(out, name + "." + extension)
        if extension == "jpg":
            page.image.save(target, quality=78)
        else:
            page.image.save(target)
        write_truth(out, name, page.lines)
        index.append((name + "." + extension, kind, locale))
    photos = [
        ("letter-dim", printed_letter, dict(quad=[(700, 260), (3350, 300), (3300, 2800),
                                                  (660, 2760)], seed=3, light=0.42,
                                            contrast=0.45)),
        ("letter-turned", printed_letter, dict(quad=[(1000, 150), (3250, 380), (3050, 2880),
                                                     (760, 2640)], seed=4)),
        ("monitor-angle", monitor_screen, dict(quad=[(500, 420), (3600, 700), (3500, 2450),
                                                     (560, 2700)], seed=9, light=0.9,
                                               table=(30, 30, 32), moire=True)),
    ]
    # Poorer light still, a steeper monitor, and photos taken with the phone turned (the
    # camera stores the pixels as they came, without an orientation tag).
    photos += [
        ("letter-dark", printed_letter, dict(quad=[(680, 300), (3380, 240), (3340, 2760),
                                                   (700, 2800)], seed=5, light=0.3,
                                             contrast=0.32)),
        ("monitor-steep", monitor_screen, dict(quad=[(300, 700), (3700, 300), (3700, 2750),
                                                     (300, 2350)], seed=11, light=0.85,
                                               table=(25, 25, 28), moire=True)),
        ("letter-turned-90", printed_letter, dict(quad=[(700, 200), (3300, 240), (3280, 2800),
                                                        (720, 2760)], seed=6, turn=90)),
        ("letter-turned-180", printed_letter, dict(quad=[(720, 220), (3320, 200), (3300, 2780),
                                                         (700, 2800)], seed=7, turn=180)),
        ("letter-turned-7", printed_letter, dict(quad=[(980, 120), (3380, 420), (3060, 2900),
                                                       (660, 2600)], seed=8)),
    ]
    # Dim light and an angle together: a page on a desk under a weak lamp, and a monitor in a
    # dark room.
    photos += [
        ("letter-dark-angle", printed_letter, dict(quad=[(900, 350), (3300, 150), (3450, 2850),
                                                         (600, 2650)], seed=12, light=0.35,
                                                   contrast=0.4)),
        ("monitor-dim", monitor_screen, dict(quad=[(450, 600), (3500, 380), (3600, 2500),
                                                   (400, 2600)], seed=13, light=0.45,
                                             table=(20, 20, 22), moire=True)),
    ]
    for name, make, options in photos:
        page = make()
        turn = options.pop("turn", 0)
        photo = photo_12mp(page.image, **options)
        if turn:
            photo = photo.rotate(turn, expand=True)
        photo.save(os.path.join(out, name + ".jpg"), quality=88)
        write_truth(out, name, page.lines)
        index.append((name + ".jpg", "photo-12mp" if not turn else "photo-turned", "en"))
    with open(os.path.join(out, "index.tsv"), "w", encoding="utf-8") as f:
        for row in index:
            f.write("\t".join(row) + "\n")


def write_truth(out, name, lines):
    with open(os.path.join(out, name + ".txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(line for line in lines if line) + "\n")


if __name__ == "__main__":
    main()
