"""Webcast messages and push frames of the simulated room, encoded by real
protobuf from our own schema (tests/live/fixtures/webcast.proto).

A scenario is a list of steps that one socket connection plays:
  ("frame", bytes)   send one binary push frame
  ("close", code)    send a Close frame and end the connection
  ("hold",)          send nothing more; keep the socket until the client goes
"""
import gzip
import random

# The room's audience. Ids are large on purpose: they do not fit a double.
USERS = {
    "ana": dict(id=6900000000000000101, nickname="Ana 🌸", unique_id="ana.k", avatar=1,
                moderator=True, subscriber=True, follower=True, level=12, fan=True, follow=2),
    "bogdan": dict(id=6900000000000000102, nickname="Bogdan", unique_id="bogdan_live", avatar=2,
                   follow=1),
    "cristi": dict(id=6900000000000000103, nickname="Cristi 🎮", unique_id="cristi.plays", avatar=3,
                   level=27),
    "dana": dict(id=6900000000000000104, nickname="Dana", unique_id="dana_d", avatar=4, fan=True),
    "elena": dict(id=6900000000000000105, nickname="Елена", unique_id="elena.ru", avatar=5,
                  follower=True),
    "florin": dict(id=6900000000000000106, nickname="Florin", unique_id="florin_99", avatar=6),
}

# The crowd of a busy room (scenario "busy"): many viewers, so spam control
# per viewer does not hide the flood.
CROWD = ["fan%02d" % i for i in range(1, 81)]
for _i, _name in enumerate(CROWD):
    USERS[_name] = dict(id=6900000000000001000 + _i, nickname="Fan %02d" % (_i + 1), unique_id=_name,
                        avatar=1 + _i % 6, level=1 + _i % 40)
REGULARS = ["ana", "bogdan", "cristi", "dana", "elena", "florin"]

# id, name, coins, streakable
GIFTS = [
    (5655, "Rose", 1, True),
    (5269, "TikTok", 1, True),
    (6064, "GG", 1, True),
    (5487, "Finger Heart", 5, True),
    (8913, "Rosa", 10, True),
    (6267, "Corgi", 299, False),
    (11046, "Galaxy", 1000, False),
    (6090, "Fireworks", 1088, False),
    (7312, "Lion", 29999, False),
]
GIFT = {g[0]: g for g in GIFTS}

# The battle partner and the streamer's own id (the room owner).
OWNER_ID = 7012345678901234567
PARTNER_ID = 7012345678901234999
BATTLE_ID = 7400000000000000042


class Builder:
    """Builds messages with fresh ids; the same seed gives the same bytes."""

    def __init__(self, pb, cdn_host, first_id=7312000000000000001):
        self.pb = pb
        self.cdn = "https://" + cdn_host
        self.next_id = first_id
        self.next_group = 1700000000001

    def new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def new_group(self):
        self.next_group += 1
        return self.next_group - 1

    # ---- blocks ----

    def image(self, *paths):
        return self.pb.Image(url=[(self.cdn + p).encode() for p in paths])

    def user(self, name):
        u = USERS[name]
        pb = self.pb
        user = pb.User(id=u["id"], nickname=u["nickname"].encode(), unique_id=u["unique_id"].encode(),
                       avatar_thumb=self.image("/avatar/%d.png" % u["avatar"]))
        if "follow" in u:
            user.follow_info.follow_status = u["follow"]
        if "level" in u:
            b = user.badges.add()
            b.display.combine.name = b"grade_badge_level"
            b.privilege.level = str(u["level"]).encode()
        if u.get("fan"):
            b = user.badges.add()
            b.display.combine.name = b"fans_club_badge"
        return user

    def identity(self, name):
        u = USERS[name]
        return self.pb.Identity(is_moderator=1 if u.get("moderator") else 0,
                                is_subscriber=1 if u.get("subscriber") else 0,
                                is_follower=1 if u.get("follower") else 0)

    def message(self, method, payload, msg_id=None, history=False):
        m = self.pb.Message(method=method.encode(), payload=payload.SerializeToString(),
                            msg_id=self.new_id() if msg_id is None else msg_id)
        if history:
            m.history = 1
        return m.SerializeToString()

    # ---- audience messages ----

    def chat(self, name, text, msg_id=None, history=False):
        pb = self.pb
        return self.message("WebcastChatMessage", pb.ChatMessage(
            user=self.user(name), content=text.encode(), identity=self.identity(name)), msg_id, history)

    def like(self, name, count):
        return self.message("WebcastLikeMessage", self.pb.LikeMessage(count=count, user=self.user(name)))

    def join(self, name):
        return self.message("WebcastMemberMessage", self.pb.MemberMessage(user=self.user(name), action=1))

    def social(self, name, key, action):
        pb = self.pb
        return self.message("WebcastSocialMessage", pb.SocialMessage(
            common=pb.Common(display=pb.DisplayText(key=key.encode())), user=self.user(name), action=action))

    def follow(self, name):
        return self.social(name, "pm_main_follow_message_viewer_2", 1)

    def share(self, name):
        return self.social(name, "", 3)

    def subscribe(self, name, month):
        return self.message("WebcastSubNotifyMessage", self.pb.SubNotifyMessage(user=self.user(name),
                                                                                sub_month=month))

    def viewers(self, count):
        return self.message("WebcastRoomUserSeqMessage", self.pb.RoomUserSeqMessage(total=count))

    def stream_end(self):
        return self.message("WebcastControlMessage", self.pb.ControlMessage(action=3))

    def gift(self, name, gift_id, repeat, end, group=0, msg_id=None, history=False):
        pb = self.pb
        _, title, coins, streakable = GIFT[gift_id]
        details = pb.GiftDetails(image=self.image("/gift/%d.png" % gift_id), type=1 if streakable else 0,
                                 diamond_count=coins, name=title.encode())
        g = pb.GiftMessage(gift_id=gift_id, repeat_count=repeat, user=self.user(name), repeat_end=1 if end else 0,
                           details=details, identity=self.identity(name))
        if group:
            g.group_id = group
        return self.message("WebcastGiftMessage", g, msg_id, history)

    def streak(self, name, gift_id, count):
        """The messages of one gift streak: the running counts, then the closing one."""
        group = self.new_group()
        running = [self.gift(name, gift_id, n, False, group) for n in range(1, count + 1)]
        return running, self.gift(name, gift_id, count, True, group), group

    # ---- battles ----

    def host(self, host_id, nickname, unique_id, avatar):
        pb = self.pb
        return pb.Host(id=host_id, info=pb.HostUserWrap(user=pb.HostUser(
            nickname=nickname.encode(), unique_id=unique_id.encode(), avatar=self.image("/avatar/%d.png" % avatar))))

    def team(self, host_id, score, gifters):
        pb = self.pb
        return pb.Team(host_id=host_id, detail=pb.TeamDetail(score=score, gifters=[
            pb.TopGifter(user_id=USERS[n]["id"], score=s, nickname=USERS[n]["nickname"].encode(),
                         avatar=self.image("/avatar/%d.png" % USERS[n]["avatar"])) for n, s in gifters]))

    def battle(self, status, action, started_at, scores=(0, 0)):
        pb = self.pb
        b = pb.LinkMicBattle(
            battle_id=BATTLE_ID, action=action,
            settings=pb.BattleSettings(started_at=started_at, duration=300, status=status, end_at=started_at + 300),
            scores=[pb.HostScore(host_id=OWNER_ID, detail=pb.ScoreDetail(score=scores[0])),
                    pb.HostScore(host_id=PARTNER_ID, detail=pb.ScoreDetail(score=scores[1]))],
            teams=[self.team(OWNER_ID, scores[0], []), self.team(PARTNER_ID, scores[1], [])],
            hosts=[self.host(OWNER_ID, "PELDRA Demo", "peldra_demo", 7),
                   self.host(PARTNER_ID, "Rival Live", "rival.live", 8)],
            member_groups=[pb.MemberGroup(team_id=1, members=[OWNER_ID]).SerializeToString(),
                           pb.MemberGroup(team_id=2, members=[PARTNER_ID]).SerializeToString()])
        return self.message("WebcastLinkMicBattle", b)

    def armies(self, started_at, scores, gifters, credit=None):
        pb = self.pb
        a = pb.LinkMicArmies(
            battle_id=BATTLE_ID, reason=1,
            teams=[self.team(OWNER_ID, scores[0], gifters), self.team(PARTNER_ID, scores[1], [])],
            groups=[pb.ScoredGroupWithGifters(team_id=1, members=[pb.Member(id=OWNER_ID)], score3=scores[0]),
                    pb.ScoredGroupWithGifters(team_id=2, members=[pb.Member(id=PARTNER_ID)], score3=scores[1])],
            settings=pb.BattleSettings(started_at=started_at, duration=300, status=1, end_at=started_at + 300))
        if credit:
            sender, gift_id, at = credit
            a.sender = USERS[sender]["id"]
            a.gift_id = gift_id
            a.log = b"pk_credit_1"
            a.at = at
        return self.message("WebcastLinkMicArmies", a)

    def bonus_offer(self, factor, duration, at):
        pb = self.pb
        t = pb.BattleTaskMessage(kind=0, battle_id=BATTLE_ID, offer=pb.TaskOfferOuter(inner=pb.TaskOfferInner(
            offer=pb.TaskOffer(factor=factor, duration=duration, at=at))))
        return self.message("WebcastLinkMicBattleTaskMessage", t)

    def bonus_won(self, at_ms):
        pb = self.pb
        t = pb.BattleTaskMessage(kind=2, battle_id=BATTLE_ID,
                                 result=pb.TaskResult(state=0, at=at_ms).SerializeToString())
        return self.message("WebcastLinkMicBattleTaskMessage", t)

    # ---- frames ----

    def frame(self, messages, log_id=0, compress=True, corrupt=False):
        batch = self.pb.Batch(messages=messages).SerializeToString()
        payload = gzip.compress(batch) if compress else batch
        if corrupt:
            # A valid gzip head and trailer around a deflate block of a reserved type.
            payload = payload[:10] + b"\xff" * 16 + payload[-8:]
        f = self.pb.PushFrame(encoding=b"pb", payload_type=b"msg", payload=payload)
        if log_id:
            f.log_id = log_id
        return f.SerializeToString()


BATTLE_START = 1767000000  # seconds
BONUS_AT_MS = 1767000120000


def lively_round(b):
    """The scripted busy room; the tests expect exactly these events in this order.
    Message ids rise in the order the messages are sent."""
    frames = [b.frame([b.viewers(1234), b.join("ana"), b.chat("ana", "salut 👋")], log_id=77),
              b.frame([b.like("bogdan", 15), b.follow("cristi"), b.share("dana")], compress=False)]
    running, rose, group = b.streak("ana", 5655, 3)
    # The streak's end comes twice, the second time with a new message id.
    frames.append(b.frame(running + [rose, b.gift("ana", 5655, 3, True, group)]))
    frames.append(b.frame([b.gift("bogdan", 11046, 1, True), b.subscribe("elena", 3)]))
    frames.append(b.frame([b.battle(1, 4, BATTLE_START)]))
    frames.append(b.frame([b.armies(BATTLE_START, (1003, 250), [("bogdan", 1000), ("ana", 3)],
                                    credit=("bogdan", 11046, BATTLE_START + 30))]))
    frames.append(b.frame([b.bonus_offer(2, 30, BATTLE_START + 60), b.bonus_won(BONUS_AT_MS)]))
    frames.append(b.frame([b.battle(2, 5, BATTLE_START, (1003, 250)), b.viewers(1250)]))
    return frames


CHATS = ["salut 👋", "ce faci?", "bravo!!", "🔥🔥🔥", "привет", "hai România", "încă o rundă?",
         "cel mai tare live", "GG", "😂😂", "trimite un trandafir", "de unde ești?"]


def random_round(b, rng):
    """One stretch of an endless room for the demo: a mix of everything, now and then a battle."""
    names = list(REGULARS)
    frames = []
    # The audience drifts from round to round rather than jumping.
    viewers = getattr(b, "viewer_count", 1234)
    for _ in range(rng.randint(6, 10)):
        kind = rng.choices(["chat", "like", "join", "gift", "follow", "share", "sub", "viewers"],
                           [30, 15, 12, 18, 8, 5, 3, 9])[0]
        who = rng.choice(names)
        if kind == "chat":
            frames.append(b.frame([b.chat(who, rng.choice(CHATS))]))
        elif kind == "like":
            frames.append(b.frame([b.like(who, rng.randint(1, 30))]))
        elif kind == "join":
            frames.append(b.frame([b.join(who)]))
        elif kind == "follow":
            frames.append(b.frame([b.follow(who)]))
        elif kind == "share":
            frames.append(b.frame([b.share(who)]))
        elif kind == "sub":
            frames.append(b.frame([b.subscribe(who, rng.randint(1, 12))]))
        elif kind == "viewers":
            viewers = max(viewers + rng.randint(-40, 60), 1)
            b.viewer_count = viewers
            frames.append(b.frame([b.viewers(viewers)]))
        else:
            gift_id, _, _, streakable = rng.choice(GIFTS[:7])
            if streakable:
                running, end, _ = b.streak(who, gift_id, rng.randint(1, 12))
                # The running counts trickle in; only the end is an event.
                for i in range(0, len(running), 4):
                    frames.append(b.frame(running[i:i + 4]))
                frames.append(b.frame([end]))
            else:
                frames.append(b.frame([b.gift(who, gift_id, 1, True)]))
    if rng.random() < 0.3:
        start = BATTLE_START + rng.randint(0, 10**6)
        a, c = rng.randint(100, 3000), rng.randint(100, 3000)
        frames.append(b.frame([b.battle(1, 4, start)]))
        frames.append(b.frame([b.armies(start, (a // 2, c // 2), [(rng.choice(names), a // 2)])]))
        frames.append(b.frame([b.bonus_offer(rng.choice([2, 3]), 30, start + 60)]))
        frames.append(b.frame([b.armies(start, (a, c), [(rng.choice(names), a)])]))
        frames.append(b.frame([b.battle(2, 5, start, (a, c))]))
    return frames


def busy_round(b, rng, pace):
    """About a minute of a very busy room at `pace` seconds a frame: several
    messages in most frames, gift streaks that run over a few seconds, big gifts
    now and then, and in every other round a battle that lasts most of the minute
    with scores on the way, a bonus offer, and its end."""
    names = REGULARS + CROWD
    count = max(20, int(60 / max(pace, 0.01)))
    frames = [[] for _ in range(count)]
    viewers = getattr(b, "viewer_count", 4000)
    for i in range(count):
        batch = frames[i]
        for _ in range(rng.randint(1, 4)):
            kind = rng.choices(["chat", "like", "join", "gift", "follow", "share", "sub", "viewers"],
                               [38, 24, 16, 10, 5, 2, 0.5, 2])[0]
            who = rng.choice(names)
            if kind == "chat":
                batch.append(b.chat(who, rng.choice(CHATS)))
            elif kind == "like":
                batch.append(b.like(who, rng.randint(1, 60)))
            elif kind == "join":
                batch.append(b.join(who))
            elif kind == "follow":
                batch.append(b.follow(who))
            elif kind == "share":
                batch.append(b.share(who))
            elif kind == "sub":
                batch.append(b.subscribe(who, rng.randint(1, 12)))
            elif kind == "viewers":
                viewers = max(viewers + rng.randint(-80, 120), 1)
                b.viewer_count = viewers
                batch.append(b.viewers(viewers))
            else:
                gift_id, _, _, streakable = rng.choices(GIFTS, [30, 14, 10, 12, 8, 4, 0.6, 0.6, 0.05])[0]
                if streakable:
                    running, end, _ = b.streak(who, gift_id, rng.randint(1, 20))
                    # The streak runs on over the next frames; only its end is an event.
                    spread = max(1, int(rng.uniform(0.5, 4) / max(pace, 0.01)))
                    for n, m in enumerate(running):
                        frames[min(count - 1, i + n * spread // max(1, len(running)))].append(m)
                    frames[min(count - 1, i + spread)].append(end)
                else:
                    batch.append(b.gift(who, gift_id, 1, True))
    if rng.random() < 0.5:
        start = BATTLE_START + rng.randint(0, 10**6)
        first, last = count // 10, count - count // 10
        a = c = 0
        frames[first].append(b.battle(1, 4, start))
        step = max(1, int(5 / max(pace, 0.01)))
        for i in range(first + step, last, step):
            a += rng.randint(0, 400)
            c += rng.randint(0, 400)
            frames[i].append(b.armies(start, (a, c), [(rng.choice(names), a)]))
        frames[(first + last) // 2].append(b.bonus_offer(rng.choice([2, 3]), 20, start + 30))
        frames[last].append(b.battle(2, 5, start, (a, c)))
    return [b.frame(m) for m in frames if m]


# ---- Scenarios ------------------------------------------------------------------
# Each returns the steps of connection number `n` (1 for the first socket).

_lively = {}


def scenario_lively(b, n, forever, rng):
    if forever:
        return None  # played by the endless generator
    # Every socket of the room gets the same messages again, as a room that
    # replays what it sent before.
    if "frames" not in _lively:
        _lively["frames"] = lively_round(b)
    return [("frame", f) for f in _lively["frames"]] + [("hold",)]


def scenario_duplicates(b, n, forever, rng):
    first = b.chat("ana", "first")
    group = b.new_group()
    return [
        ("frame", b.frame([first])),
        ("frame", b.frame([first, b.like("bogdan", 3)])),
        ("frame", b.frame([b.gift("ana", 5655, 2, True, group)])),
        ("frame", b.frame([b.gift("ana", 5655, 2, True, group)])),
        ("frame", b.frame([b.chat("bogdan", "second")])),
        ("hold",),
    ]


def scenario_history(b, n, forever, rng):
    return [
        ("frame", b.frame([b.chat("ana", "old 1", history=True), b.chat("bogdan", "old 2", history=True),
                           b.chat("cristi", "live 1")])),
        ("frame", b.frame([b.gift("dana", 6267, 1, True, history=True), b.like("elena", 4)])),
        ("hold",),
    ]


def scenario_corrupt_gzip(b, n, forever, rng):
    return [
        ("frame", b.frame([b.chat("ana", "before")])),
        ("frame", b.frame([b.chat("ana", "lost")], corrupt=True)),
        ("frame", b.frame([b.chat("ana", "after")])),
        ("hold",),
    ]


def scenario_silence(b, n, forever, rng):
    return [("hold",)]


def scenario_closed(b, n, forever, rng):
    if n == 1:
        return [("frame", b.frame([b.chat("ana", "one")])), ("frame", b.frame([b.chat("ana", "two")])),
                ("close", 1000)]
    return [("frame", b.frame([b.chat("ana", "three")])), ("hold",)]


def scenario_flaky(b, n, forever, rng):
    return [("frame", b.frame([b.chat("ana", "attempt %d" % n)])), ("close", 1000)]


def scenario_global_refuses(b, n, forever, rng):
    return [("frame", b.frame([b.chat("ana", "via us")])), ("hold",)]


def scenario_room_change(b, n, forever, rng):
    return [("frame", b.frame([b.chat("ana", "first room")])), ("close", 1000)]


def scenario_stream_end(b, n, forever, rng):
    return [
        ("frame", b.frame([b.chat("ana", "bye soon")])),
        ("frame", b.frame([b.stream_end(), b.chat("ana", "never seen")])),
        ("hold",),
    ]


def scenario_busy(b, n, forever, rng):
    return None  # played by the endless busy generator


SCENARIOS = {
    "lively": scenario_lively,
    "busy": scenario_busy,
    "duplicates": scenario_duplicates,
    "history": scenario_history,
    "corrupt-gzip": scenario_corrupt_gzip,
    "silence": scenario_silence,
    "closed": scenario_closed,
    "flaky": scenario_flaky,
    "global-refuses": scenario_global_refuses,
    "room-change": scenario_room_change,
    "stream-end": scenario_stream_end,
    # These never reach the socket; the room lookup or the home page decides.
    "offline": scenario_silence,
    "lookup-error": scenario_silence,
    "no-cookie": scenario_silence,
}


def new_rng(seed):
    return random.Random(seed)
