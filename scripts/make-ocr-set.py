#!/usr/bin/python3
"""Draws the text-recognition test set: phone screenshots (1080 x 2400) and photographed
documents of the kinds that trouble a single global threshold, each with its true text.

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
    with open(os.path.join(out, "index.tsv"), "w", encoding="utf-8") as f:
        for row in index:
            f.write("\t".join(row) + "\n")


def write_truth(out, name, lines):
    with open(os.path.join(out, name + ".txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(line for line in lines if line) + "\n")


if __name__ == "__main__":
    main()
