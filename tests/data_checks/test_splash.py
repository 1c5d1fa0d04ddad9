"""Checks the splash page's text: the build's placeholder, the Persian tagline and the two colour schemes."""
import html.parser
import os
import pathlib
import re
import unicodedata

import pytest

PAGE = pathlib.Path(os.environ.get("ZELMO_SPLASH_PAGE",
                                   pathlib.Path(__file__).resolve().parents[2] / "public" / "index.html"))
TAGLINE = "دستیار هوش مصنوعی فارسی برای کار و کسب\u200cوکار"


@pytest.fixture(scope="module")
def text():
    return PAGE.read_bytes().decode("utf-8")


class Outline(html.parser.HTMLParser):
    """Every start tag with its attributes, the body's child elements in order, and the scripts' text."""
    VOID = {"meta", "link", "br", "img", "input"}

    def __init__(self):
        super().__init__()
        self.tags, self.body_children, self.scripts, self._open = [], [], [], []

    def handle_starttag(self, tag, attrs):
        self.tags.append((tag, dict(attrs)))
        if self._open and self._open[-1] == "body":
            self.body_children.append(tag)
        if tag not in self.VOID:
            self._open.append(tag)

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in self.VOID:
            self._open.pop()

    def handle_endtag(self, tag):
        if self._open and self._open[-1] == tag:
            self._open.pop()

    def handle_data(self, data):
        if self._open and self._open[-1] == "script":
            self.scripts.append(data)


@pytest.fixture(scope="module")
def outline(text):
    parser = Outline()
    parser.feed(text)
    return parser


def test_placeholder_once_in_the_redirect(text, outline):
    assert text.count("@SERVICE_ORIGIN@") == 1
    assert [s.strip() for s in outline.scripts] == ['location.replace("@SERVICE_ORIGIN@/chat.html");']


def test_script_is_the_last_element_of_the_body(outline):
    assert outline.body_children[-1] == "script"


def test_tagline_with_one_zero_width_non_joiner(text):
    assert len(TAGLINE) == 43
    assert text.count(TAGLINE) == 1
    assert text.count("\u200c") == 1
    invisible = sorted({c for c in text if unicodedata.category(c) in ("Cf", "Co", "Cn") or
                        (unicodedata.category(c) in ("Zs", "Cc") and c not in " \n")})
    assert invisible == ["\u200c"]
    assert "&zwnj;" not in text and "&#" not in text


def test_language_direction_and_charset(outline):
    html_attrs = next(a for t, a in outline.tags if t == "html")
    assert (html_attrs.get("lang"), html_attrs.get("dir")) == ("fa", "rtl")
    metas = [a for t, a in outline.tags if t == "meta"]
    assert {"charset": "utf-8"} in [{k: v.lower() for k, v in m.items()} for m in metas]
    assert {"name": "color-scheme", "content": "light dark"} in metas
    assert {"name": "viewport", "content": "width=device-width, initial-scale=1"} in metas


@pytest.mark.parametrize("colours", [("#4f46e5", "#2563eb"), ("#312e81", "#1e40af")])
def test_page_gradients(text, colours):
    gradient = rf"linear-gradient\(\s*135deg\s*,\s*{colours[0]}\s+0%\s*,\s*{colours[1]}\s+100%\s*\)"
    assert len(re.findall(gradient, text, re.I)) == 1


def test_dark_gradient_only_under_the_dark_query(text):
    query = re.search(r"@media\s*\(\s*prefers-color-scheme\s*:\s*dark\s*\)\s*\{(.*?\})\s*\}", text, re.S)
    assert query and "#312e81" in query.group(1) and "#1e40af" in query.group(1)
    assert "#4f46e5" not in query.group(1)


def test_logo_gradient_runs_corner_to_corner(outline):
    grad = next(a for t, a in outline.tags if t == "lineargradient")
    assert (grad.get("x1"), grad.get("y1"), grad.get("x2"), grad.get("y2")) == ("0", "0", "1", "1")
    stops = [a["stop-color"].lower() for t, a in outline.tags if t == "stop"]
    assert stops == ["#4f46e5", "#2563eb"]


def test_page_stays_small(text):
    assert 2000 <= len(text.encode("utf-8")) <= 4096
